#pragma once
// Shared by the fuzz harnesses and the seed corpus generator: a small iNES
// image with a program that keeps the whole machine busy, and a scratch
// folder to run in.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fuzz {

// Hand assembly of straight-line code with backward branches.
class Code {
public:
    explicit Code(uint16_t origin) : origin_(origin) {}

    uint16_t here() const { return static_cast<uint16_t>(origin_ + bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    void op(std::initializer_list<uint8_t> b) { bytes_.insert(bytes_.end(), b); }
    void abs(uint8_t opcode, uint16_t address) {
        op({opcode, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)});
    }
    void store(uint16_t address, uint8_t value) {  // LDA #value; STA address
        op({0xA9, value});
        abs(0x8D, address);
    }
    void branch(uint8_t opcode, uint16_t target) {
        op({opcode, static_cast<uint8_t>(target - (here() + 2))});
    }

private:
    uint16_t origin_;
    std::vector<uint8_t> bytes_;
};

// One 16 KB bank whose code sits in its last 8 KB, so that it runs at $E000
// on every board: NROM mirrors or maps it there, MMC1 and MMC3 keep the last
// bank fixed at the top, and AxROM sees the same bank in every slot because
// the image repeats it. The program turns on NMI, rendering and all five
// sound channels with their interrupts, arms the MMC3 scanline counter, does
// OAM DMA every frame and reads the pad in its main loop.
inline std::vector<uint8_t> programBank() {
    constexpr uint16_t origin = 0xE000;
    Code c(origin);
    c.op({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI; CLD; LDX #$FF; TXS
    c.store(0x2000, 0x00);
    c.store(0x2001, 0x00);
    const uint16_t vblank = c.here();
    c.abs(0x2C, 0x2002);  // BIT $2002
    c.branch(0x10, vblank);

    // Palette, one nametable and the first 256 bytes of pattern memory.
    for (uint16_t target : {0x3F00, 0x2000, 0x0000}) {
        c.store(0x2006, static_cast<uint8_t>(target >> 8));
        c.store(0x2006, static_cast<uint8_t>(target));
        c.op({0xA2, 0x00});  // LDX #0
        const uint16_t fill = c.here();
        c.abs(0x8E, 0x2007);  // STX $2007
        c.op({0xE8});         // INX
        c.branch(0xD0, fill);
    }

    c.store(0x4015, 0x1F);
    for (auto [reg, value] : std::initializer_list<std::pair<uint16_t, uint8_t>>{
             {0x4000, 0xBF}, {0x4001, 0x9A}, {0x4002, 0xA0}, {0x4003, 0x01},  // pulse 1 with sweep
             {0x4004, 0x7F}, {0x4006, 0x40}, {0x4007, 0x02},                  // pulse 2
             {0x4008, 0xFF}, {0x400A, 0x50}, {0x400B, 0x02},                  // triangle
             {0x400C, 0x3F}, {0x400E, 0x83}, {0x400F, 0x08},                  // noise, short mode
             {0x4010, 0x8F}, {0x4011, 0x40}, {0x4012, 0x00}, {0x4013, 0x04},  // DMC: IRQ, $C000
             {0x4017, 0x00},                                                  // frame IRQ on
             {0xC000, 0x10}, {0xC001, 0x00}, {0xE001, 0x00},                  // MMC3 IRQ every 17 lines
         })
        c.store(reg, value);
    c.store(0x4015, 0x1F);  // starts the DMC
    c.store(0x2000, 0x80);
    c.store(0x2001, 0x1E);
    c.op({0x58});  // CLI

    const uint16_t mainLoop = c.here();
    c.store(0x4016, 0x01);
    c.store(0x4016, 0x00);
    c.op({0xA2, 0x08});  // LDX #8
    const uint16_t pad = c.here();
    c.abs(0xAD, 0x4016);  // LDA $4016
    c.op({0xCA});         // DEX
    c.branch(0xD0, pad);
    c.abs(0x4C, mainLoop);

    const uint16_t nmi = c.here();
    c.op({0x48});  // PHA
    c.store(0x4014, 0x02);
    c.abs(0xAD, 0x2002);
    c.store(0x2005, 0x00);
    c.abs(0x8D, 0x2005);
    c.op({0xE6, 0x00, 0xA5, 0x00});  // INC $00; LDA $00
    c.abs(0x8D, 0x0200);
    c.op({0x68, 0x40});  // PLA; RTI

    const uint16_t irq = c.here();
    c.op({0x48});
    c.abs(0xAD, 0x4015);  // acknowledges the frame interrupt
    c.store(0x4015, 0x1F);  // acknowledges the DMC interrupt and replays the sample
    c.abs(0x8D, 0xE000);  // acknowledges the MMC3 interrupt
    c.abs(0x8D, 0xE001);
    c.op({0x68, 0x40});

    std::vector<uint8_t> bank(0x4000);
    for (size_t i = 0; i < 0x2000; ++i) bank[i] = static_cast<uint8_t>(i * 37 + (i >> 7));  // DMC samples
    for (size_t i = 0x2000; i < bank.size(); ++i) bank[i] = 0xEA;
    std::copy(c.bytes().begin(), c.bytes().end(), bank.begin() + 0x2000);
    for (auto [at, target] : {std::pair<size_t, uint16_t>{0x3FFA, nmi}, {0x3FFC, origin}, {0x3FFE, irq}}) {
        bank[at] = static_cast<uint8_t>(target);
        bank[at + 1] = static_cast<uint8_t>(target >> 8);
    }
    return bank;
}

struct ImageLayout {
    int mapper = 0;
    int prgBanks = 2;  // 16 KB units, each a copy of programBank()
    int chrBanks = 0;  // 8 KB units; 0 means CHR RAM
    uint8_t flags6Low = 0;  // mirroring, battery, trainer, four-screen
};

inline std::vector<uint8_t> image(const ImageLayout& s) {
    std::vector<uint8_t> bytes = {'N', 'E', 'S', 0x1A,
                                  static_cast<uint8_t>(s.prgBanks),
                                  static_cast<uint8_t>(s.chrBanks),
                                  static_cast<uint8_t>(((s.mapper & 0x0F) << 4) | (s.flags6Low & 0x0F)),
                                  static_cast<uint8_t>(s.mapper & 0xF0),
                                  0, 0, 0, 0, 0, 0, 0, 0};
    if (s.flags6Low & 0x04) bytes.insert(bytes.end(), 512, 0x60);
    const std::vector<uint8_t> bank = programBank();
    for (int i = 0; i < s.prgBanks; ++i) bytes.insert(bytes.end(), bank.begin(), bank.end());
    for (int i = 0; i < s.chrBanks * 0x2000; ++i) bytes.push_back(static_cast<uint8_t>(i ^ (i >> 8)));
    return bytes;
}

inline bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeFile(path, bytes.data(), bytes.size());
}

// A fresh folder under $TMPDIR (or /tmp) that becomes the working directory,
// so that whatever the emulator writes (the CPU trace) lands there. Its files
// are removed at a normal exit.
class Scratch {
public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quilmox-fuzz.XXXXXX";
        if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) {
            std::perror("quilmox fuzz: scratch folder");
            std::abort();
        }
        dir_ = pattern;
    }
    ~Scratch() {
        if (DIR* d = opendir(dir_.c_str())) {
            while (const dirent* entry = readdir(d)) {
                if (entry->d_type == DT_REG) std::remove(path(entry->d_name).c_str());
            }
            closedir(d);
        }
        rmdir(dir_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes a file into the folder and returns its absolute path.
    std::string put(const std::string& name, const uint8_t* data, size_t size) {
        const std::string where = path(name);
        if (!writeFile(where, data, size)) {
            std::perror(where.c_str());
            std::abort();
        }
        return where;
    }
    std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
        return put(name, bytes.data(), bytes.size());
    }

private:
    std::string dir_;
};

}  // namespace fuzz
