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
    int mirroring = 0;
    int trainerSize = 0;
    bool verticalMirroringBit = false;
    int formatBits = 0;

    void pickMapper(int number);

    uint8_t read(uint16_t address) { return mapper->read(address); }
    void write(uint16_t address, uint8_t value) { mapper->write(address, value); }
    uint8_t readChr(uint16_t address) { return mapper->readChr(address); }
    void writeChr(uint16_t address, uint8_t value) { mapper->writeChr(address, value); }
    int mirrorNametable(int table) { return mapper->mirrorNametable(table); }
    void clockIRQ() { mapper->clockIRQ(); }

private:
    bool readImage(std::FILE* file);
};
