#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cartridge/Mapper.h"

class Bus;

enum CartStatus : int {
    Ok = 0,
    EmptyPath = 1,
    FileNotFound = 2,
    InvalidFormat = 3,
    UnsupportedMapper = 4,
};

// One iNES image in memory with the board that maps it.
class Cart {
public:
    explicit Cart(const std::string& path);

    int status = EmptyPath;
    std::string path;
    std::vector<uint8_t> prgRom;
    std::vector<uint8_t> chrMemory;
    std::unique_ptr<Mapper> mapper;
    Bus* bus = nullptr;
    uint8_t header[16] = {};
    int prgBanks = 0;
    int prgSize = 0;
    int chrBanks = 0;
    int chrSize = 0;
    int mapperNumber = 0;
    bool fourScreen = false;
    bool hasTrainer = false;
    bool hasBattery = false;
    // The header's wiring; boards with a mirroring register override it.
    Mirroring mirroring = Mirroring::Horizontal;
    int trainerSize = 0;
    // CRC-32 of every byte of the file, header to end, as read.
    uint32_t imageCrc = 0;
    // Counts the writes to pattern memory, so that a renderer can tell that
    // the patterns behind unchanged bank pointers are unchanged too.
    uint32_t chrWrites = 0;

    void pickMapper(int number);

    // The cartridge's part of a snapshot: CHR RAM where the board has it
    // (ROM is the image's, not state) and the board's registers and PRG RAM.
    // Loading is all or nothing, like the board's.
    void saveState(StateWriter& out);
    void loadState(StateReader& in);
    void describeState(StateLayout& out);

    uint8_t read(uint16_t address) {
        if (address & 0x8000) {
            if (const uint8_t* window = mapper->prgWindows[(address >> 13) & 3]) return window[address & 0x1FFF];
        }
        return mapper->read(address);
    }
    // The board's four 8 KB PRG windows at $8000-$FFFF, as read() uses them
    // (a null one: that part is decoded by the board), for readers that
    // fetch from them in place; they follow the board's bank switching.
    // Null without a board.
    const uint8_t* const* prgWindows() const { return mapper ? mapper->prgWindows : nullptr; }
    void write(uint16_t address, uint8_t value) { mapper->write(address, value); }
    uint8_t readChr(uint16_t address) {
        if (address < 0x2000) {
            if (const uint8_t* window = mapper->chrWindows[address >> 10]) return window[address & 0x3FF];
        }
        return mapper->readChr(address);
    }
    // Pattern memory as the board maps it at `address` ($0000-$1FFF), for the
    // renderer to read a tile row's two planes in place: valid up to the end
    // of the address's 1 KB bank. Null when the board decodes each read.
    const uint8_t* chrBank(uint16_t address) const {
        const uint8_t* window = mapper->chrWindows[(address >> 10) & 7];
        return window ? window + (address & 0x3FF) : nullptr;
    }
    // Where in PRG ROM the byte the CPU sees at `address` ($8000-$FFFF)
    // lies, for telling apart banks that run at the same address; -1 where
    // the board decodes each read.
    int64_t prgOffsetAt(uint16_t address) const {
        const uint8_t* window = (address & 0x8000) ? mapper->prgWindows[(address >> 13) & 3] : nullptr;
        return window ? (window - prgRom.data()) + (address & 0x1FFF) : -1;
    }
    void writeChr(uint16_t address, uint8_t value) {
        ++chrWrites;
        mapper->writeChr(address, value);
    }
    // Pattern memory as readChr sees it, with no effect on the board.
    uint8_t peekChr(uint16_t address) const { return mapper->peekChr(address); }
    int mirrorNametable(int table) const { return mapper->mirrorNametable(table); }
    void clockIRQ() { mapper->clockIRQ(); }

private:
    bool readImage(std::FILE* file);
};
