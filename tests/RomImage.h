#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// Writes a small iNES image into a temporary file for a test, and removes it
// when the test is done.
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
        bytes.insert(bytes.end(), layout.prg.begin(), layout.prg.end());
        bytes.insert(bytes.end(), layout.chr.begin(), layout.chr.end());
        bytes.insert(bytes.end(), layout.trailer.begin(), layout.trailer.end());
        write(bytes);
    }

    // An image from raw bytes, for malformed files.
    explicit RomImage(const std::vector<uint8_t>& raw) { write(raw); }

    ~RomImage() { std::remove(path_.c_str()); }
    RomImage(const RomImage&) = delete;
    RomImage& operator=(const RomImage&) = delete;

    const std::string& path() const { return path_; }

private:
    void write(const std::vector<uint8_t>& bytes) {
        char name[] = "/tmp/quilmox-test-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
            (void)ignored;
            close(fd);
        }
    }
    std::string path_;
};
