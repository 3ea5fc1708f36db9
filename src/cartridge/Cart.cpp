#include "cartridge/Cart.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "cartridge/AxROM.h"
#include "cartridge/MMC1.h"
#include "cartridge/MMC3.h"
#include "cartridge/NROM.h"

// ---- the board's windows ----

Mapper::Mapper(Cart* owner, int number)
    : id(number), prgBanks(owner->prgBanks), chrBanks(owner->chrBanks), cart(owner) {}

namespace {

// `offset` folded into an image of `size` bytes, from either end.
uint32_t wrapped(int64_t offset, uint32_t size) {
    int64_t inside = offset % size;
    return static_cast<uint32_t>(inside < 0 ? inside + size : inside);
}

}  // namespace

// Each 8 KB or 1 KB window wraps on its own: images are whole multiples of
// the window size, so a window never straddles the end of the image.
void Mapper::mapPrg(uint32_t size, int slot, int bank) {
    const int64_t start = int64_t{bank} * size;
    const uint32_t first = slot * size / prgWindowSize;
    const uint32_t imageSize = static_cast<uint32_t>(cart->prgRom.size());
    for (uint32_t piece = 0; piece < size / prgWindowSize; ++piece)
        prgWindows[first + piece] = cart->prgRom.data() + wrapped(start + piece * prgWindowSize, imageSize);
}

void Mapper::mapChr(uint32_t size, int slot, int bank) {
    const int64_t start = int64_t{bank} * size;
    const uint32_t first = slot * size / chrWindowSize;
    const uint32_t imageSize = static_cast<uint32_t>(cart->chrMemory.size());
    for (uint32_t piece = 0; piece < size / chrWindowSize; ++piece)
        chrWindows[first + piece] = cart->chrMemory.data() + wrapped(start + piece * chrWindowSize, imageSize);
}

uint8_t Mapper::read(uint16_t address) {
    if (!(address & 0x8000)) return 0;
    const uint8_t* window = prgWindows[(address >> 13) & 3];
    return window ? window[address & 0x1FFF] : 0;
}

uint8_t Mapper::readChr(uint16_t address) {
    if (address >= 0x2000) return 0;
    const uint8_t* window = chrWindows[address >> 10];
    return window ? window[address & 0x3FF] : 0;
}

uint8_t Mapper::peekChr(uint16_t address) const {
    if (address >= 0x2000) return 0;
    const uint8_t* window = chrWindows[address >> 10];
    return window ? window[address & 0x3FF] : 0;
}

void Mapper::writeChr(uint16_t address, uint8_t value) {
    if (chrBanks != 0 || address >= 0x2000) return;
    if (uint8_t* window = chrWindows[address >> 10]) window[address & 0x3FF] = value;
}

// ---- the image ----

namespace {

constexpr int prgBankSize = 16384;
constexpr int chrBankSize = 8192;
constexpr int trainerBytes = 512;

// The file is closed however the load ends, even if an allocation throws.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Reads an image front to back, from a file or from bytes in memory, keeping
// the CRC-32 and the count of every byte it passes.
class ImageSource {
public:
    explicit ImageSource(std::FILE* file) : file(file) {}
    ImageSource(const uint8_t* bytes, size_t size) : bytes(bytes), size(size) {}

    bool read(uint8_t* into, size_t count) { return take(into, count) == count; }
    // Read and counted in the CRC, but not kept.
    bool skip(size_t count) {
        std::vector<uint8_t> unused(count);
        return read(unused.data(), count);
    }
    // The CRC of the whole image: whatever follows the parts the header
    // declares belongs to the file as well.
    uint32_t crcToEnd() {
        std::vector<uint8_t> chunk(65536);
        while (take(chunk.data(), chunk.size()) > 0) {
        }
        return static_cast<uint32_t>(crc);
    }
    uint64_t count() const { return counted; }

private:
    size_t take(uint8_t* into, size_t wanted) {
        size_t got = 0;
        if (file) {
            got = std::fread(into, 1, wanted, file);
        } else {
            got = std::min(wanted, size - position);
            std::copy_n(bytes + position, got, into);
            position += got;
        }
        crc = crc32(crc, into, static_cast<uInt>(got));
        counted += got;
        return got;
    }

    std::FILE* file = nullptr;
    const uint8_t* bytes = nullptr;
    size_t size = 0, position = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t counted = 0;
};

Cart::Cart(const std::string& imagePath) : path(imagePath) {
    if (path.empty()) return;
    // Only a regular file can be an image: opening or reading a pipe or a
    // terminal would wait for a writer and freeze the emulator.
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        status = InvalidFormat;
        return;
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        status = FileNotFound;
        return;
    }
    ImageSource image(file.get());
    finishLoading(readImage(image));
}

Cart::Cart(const std::vector<uint8_t>& bytes, const std::string& name) : path(name) {
    ImageSource image(bytes.data(), bytes.size());
    finishLoading(readImage(image));
}

void Cart::finishLoading(bool complete) {
    if (!complete) {
        status = InvalidFormat;
        return;
    }
    pickMapper(mapperNumber);
    status = mapper ? Ok : UnsupportedMapper;
}

// Reads header, PRG and CHR; false when the image is not an iNES image or
// ends before the sizes its header declares.
bool Cart::readImage(ImageSource& image) {
    static const uint8_t magic[4] = {'N', 'E', 'S', 0x1A};
    if (!image.read(header, sizeof header)) return false;
    for (int i = 0; i < 4; ++i)
        if (header[i] != magic[i]) return false;

    prgBanks = header[4];
    prgSize = prgBanks * prgBankSize;
    chrBanks = header[5];
    chrSize = chrBanks * chrBankSize;
    uint8_t flags6 = header[6];
    uint8_t flags7 = header[7];
    mapperNumber = (flags7 & 0xF0) | (flags6 >> 4);
    hasBattery = flags6 & 0x02;
    hasTrainer = flags6 & 0x04;
    fourScreen = flags6 & 0x08;
    if (fourScreen) mirroring = Mirroring::FourScreen;
    else mirroring = (flags6 & 0x01) ? Mirroring::Vertical : Mirroring::Horizontal;

    // Every board banks PRG in 16 KB (or smaller) pieces of a non-empty image.
    if (prgBanks == 0) return false;

    if (hasTrainer) {
        trainerSize = trainerBytes;
        if (!image.skip(trainerSize)) return false;
    }

    prgRom.resize(prgSize);
    if (!image.read(prgRom.data(), prgRom.size())) return false;

    if (chrBanks != 0) {
        chrMemory.resize(chrSize);
        if (!image.read(chrMemory.data(), chrMemory.size())) return false;
    } else {
        // No CHR ROM: the board carries 8 KB of CHR RAM instead.
        chrSize = chrBankSize;
        chrMemory.assign(chrSize, 0);
    }
    imageCrc = image.crcToEnd();
    imageSize = image.count();
    return true;
}

void Cart::pickMapper(int number) {
    switch (number) {
        case 0: mapper = std::make_unique<NROM>(this); break;
        case 1: mapper = std::make_unique<MMC1>(this); break;
        case 4: mapper = std::make_unique<MMC3>(this); break;
        case 7: mapper = std::make_unique<AxROM>(this); break;
        default: break;
    }
}

// ---- snapshots ----

void Cart::saveState(StateWriter& out) {
    if (!mapper) return;
    if (chrBanks == 0) out.raw(chrMemory.data(), chrMemory.size());
    mapper->saveState(out);
}

void Cart::describeState(StateLayout& out) {
    if (!mapper) return;
    if (chrBanks == 0) out.raw(chrMemory.data(), chrMemory.size());
    mapper->describeState(out);
}

// CHR RAM is taken only once the board has loaded too. It is copied into
// place, not swapped in, because the CHR windows point into chrMemory.
void Cart::loadState(StateReader& in) {
    if (!mapper) return;
    std::vector<uint8_t> chrRam;
    if (chrBanks == 0) {
        chrRam.resize(chrMemory.size());
        in.raw(chrRam.data(), chrRam.size());
    }
    if (!in.ok) return;
    mapper->loadState(in);
    if (!in.ok) return;
    // Pattern RAM that the load changes counts as written, so that the
    // renderer's kept lines drawn from it are not taken for unchanged.
    if (!std::equal(chrRam.begin(), chrRam.end(), chrMemory.begin())) ++chrWrites;
    std::copy(chrRam.begin(), chrRam.end(), chrMemory.begin());
}
