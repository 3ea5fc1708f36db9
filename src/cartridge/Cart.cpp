#include "cartridge/Cart.h"

#include <sys/stat.h>

#include <cstdio>

#include "cartridge/AxROM.h"
#include "cartridge/MMC1.h"
#include "cartridge/MMC3.h"
#include "cartridge/NROM.h"

Mapper::Mapper(Cart* owner, int number)
    : id(number), prgBanks(owner->prgBanks), chrBanks(owner->chrBanks), cart(owner) {}

namespace {

constexpr int prgBankSize = 16384;
constexpr int chrBankSize = 8192;
constexpr int trainerBytes = 512;

// The file is closed however the load ends, even if an allocation throws.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readExactly(std::FILE* file, uint8_t* into, size_t count) {
    return std::fread(into, 1, count, file) == count;
}

}  // namespace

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
    bool complete = readImage(file.get());
    file.reset();
    if (!complete) {
        status = InvalidFormat;
        return;
    }
    pickMapper(mapperNumber);
    status = mapper ? Ok : UnsupportedMapper;
}

// Reads header, PRG and CHR; false when the file is not an iNES image or
// ends before the sizes its header declares.
bool Cart::readImage(std::FILE* file) {
    static const uint8_t magic[4] = {'N', 'E', 'S', 0x1A};
    if (!readExactly(file, header, sizeof header)) return false;
    for (int i = 0; i < 4; ++i)
        if (header[i] != magic[i]) return false;

    prgBanks = header[4];
    prgSize = prgBanks * prgBankSize;
    chrBanks = header[5];
    chrSize = chrBanks * chrBankSize;
    uint8_t flags6 = header[6];
    uint8_t flags7 = header[7];
    mapperNumber = (flags7 & 0xF0) | (flags6 >> 4);
    verticalMirroringBit = flags6 & 0x01;
    hasBattery = flags6 & 0x02;
    hasTrainer = flags6 & 0x04;
    fourScreen = flags6 & 0x08;
    mirroring = fourScreen ? 2 : (flags6 & 0x01);
    formatBits = (flags7 >> 2) & 3;

    // Every board banks PRG in 16 KB (or smaller) pieces of a non-empty image.
    if (prgBanks == 0) return false;

    if (hasTrainer) {
        trainerSize = trainerBytes;
        if (std::fseek(file, trainerSize, SEEK_CUR) != 0) return false;
    }

    prgRom.resize(prgSize);
    if (!readExactly(file, prgRom.data(), prgRom.size())) return false;

    if (chrBanks != 0) {
        chrMemory.resize(chrSize);
        return readExactly(file, chrMemory.data(), chrMemory.size());
    }
    // No CHR ROM: the board carries 8 KB of CHR RAM instead.
    chrSize = chrBankSize;
    chrMemory.assign(chrSize, 0);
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
