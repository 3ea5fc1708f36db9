#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cartridge/Cart.h"

// A small iNES image for a test: made into a cartridge from its bytes
// (cart()), or, for what takes a file name, written into a temporary file
// when path() is first asked for and removed when the test is done.
class RomImage {
public:
    struct Layout {
        int mapper = 0;
        uint8_t flags6Low = 0;  // mirroring, battery, trainer, four-screen bits
        std::vector<uint8_t> prg = std::vector<uint8_t>(0x8000, 0);
        std::vector<uint8_t> chr;  // empty: CHR RAM
        std::vector<uint8_t> trailer;  // bytes after the image
    };

    explicit RomImage(const Layout& layout) {
        std::vector<uint8_t> bytes = {'N', 'E', 'S', 0x1A,
                                      static_cast<uint8_t>(layout.prg.size() / 16384),
                                      static_cast<uint8_t>(layout.chr.size() / 8192),
                                      static_cast<uint8_t>(((layout.mapper & 0x0F) << 4) | (layout.flags6Low & 0x0F)),
                                      static_cast<uint8_t>(layout.mapper & 0xF0),
                                      0, 0, 0, 0, 0, 0, 0, 0};
        bytes.reserve(bytes.size() + layout.prg.size() + layout.chr.size() + layout.trailer.size());
        bytes.insert(bytes.end(), layout.prg.begin(), layout.prg.end());
        bytes.insert(bytes.end(), layout.chr.begin(), layout.chr.end());
        bytes.insert(bytes.end(), layout.trailer.begin(), layout.trailer.end());
        bytes_ = bytes;
    }

    // An image from raw bytes, for malformed files.
    explicit RomImage(const std::vector<uint8_t>& raw) : bytes_(raw) {}

    ~RomImage() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    RomImage(const RomImage&) = delete;
    RomImage& operator=(const RomImage&) = delete;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    Cart* cart(const std::string& name = "test.nes") const { return new Cart(bytes_, name); }
    const std::string& path() const {
        if (path_.empty()) write();
        return path_;
    }

private:
    void write() const {
        char name[] = "/tmp/quilmox-test-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, bytes_.data(), bytes_.size());
            (void)ignored;
            close(fd);
        }
    }
    std::vector<uint8_t> bytes_;
    mutable std::string path_;
};
