/*
 * Loads cartridge images through Cart and checks either the refusal status or the exact contents
 * taken from the file. Small helpers build a 16-byte header and recognisable byte patterns, then
 * join, shorten or alter them; most tests give the result to a RomImage, open a Cart on its path
 * and compare what Cart reports with what went in. A refused image is expected to leave no mapper
 * behind, so tests that read cartridge memory first assert that the status is Ok. Each test builds
 * its own images, so the order in which they run does not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "RomImage.h"
#include "cartridge/Cart.h"

namespace {

// Byte 4 counts PRG in 16K units and byte 5 counts CHR in 8K units, so header(2, 1, 0) promises
// 32768 + 8192 bytes. The caller has to append that body.
std::vector<uint8_t> header(uint8_t prgBanks, uint8_t chrBanks, uint8_t flags6, uint8_t flags7 = 0) {
    return {'N', 'E', 'S', 0x1A, prgBanks, chrBanks, flags6, flags7, 0, 0, 0, 0, 0, 0, 0, 0};
}

// The i * 7 term alone repeats every 256 bytes; adding i >> 8 makes neighbouring 256-byte pages
// differ, so data read from the wrong offset shows up. With seed 1, byte 0 is 1, byte 1 is 8 and
// byte 256 is 2.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// The left side is taken by value, so a chain of + appends to a copy and the named parts can be
// used again in the next case.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// missing must not exceed the size, because the unsigned subtraction would wrap to a huge length.
// cut(trainer, 300) leaves 212 of 512 bytes.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t missing) {
    bytes.resize(bytes.size() - missing);
    return bytes;
}

// CRC-32 bit by bit (reflected polynomial 0xEDB88320, as in zip and PNG).
uint32_t crc32Of(const std::vector<uint8_t>& bytes) {
    // Starting from all ones makes leading zero bytes count; from zero they would leave the
    // register unchanged.
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return ~crc;
}

// Works on a copy, and index must lie inside it because operator[] does not check.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
    bytes[index] = value;
    return bytes;
}

}  // namespace

TEST(CartLoader, EmptyPathIsReportedWithoutOpeningAnything) {
    Cart cart("");
    EXPECT_EQ(cart.status, EmptyPath);
    EXPECT_EQ(cart.mapper, nullptr);
}

TEST(CartLoader, MissingFileIsFileNotFound) {
    Cart cart("/tmp/quilmox-test-no-such-image.nes");
    EXPECT_EQ(cart.status, FileNotFound);
    EXPECT_EQ(cart.path, "/tmp/quilmox-test-no-such-image.nes");
    EXPECT_EQ(cart.mapper, nullptr);
}

TEST(CartLoader, AnythingButARegularFileIsInvalidFormatWithoutWaiting) {
    // A named pipe without a writer would block the open and freeze the
    // emulator; a folder opens but is no image either.
    char folder[] = "/tmp/quilmox-test-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why folder is a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/pipe.nes";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Cart(fifo).status, InvalidFormat);
    EXPECT_EQ(Cart(folder).status, InvalidFormat);
    // The pipe goes first, since rmdir only removes an empty folder.
    std::remove(fifo.c_str());
    rmdir(folder);
}

TEST(CartLoader, MalformedFilesAreInvalidFormat) {
    const auto prg = pattern(16384, 1);
    const auto chr = pattern(8192, 2);
    const auto trainer = std::vector<uint8_t>(512, 0xEE);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each image is meant to fail for the reason it is named after. The lower-case one fills the
    // rest of its header with ones, which still reads as one PRG bank, one CHR bank and mapper 0
    // without a trainer, so only the magic is wrong.
    const Case cases[] = {
        {"empty file", {}},
        {"magic with 0x1B", patched(header(1, 1, 0), 3, 0x1B) + prg + chr},
        {"lower-case magic", std::vector<uint8_t>{'n', 'e', 's', 0x1A} + std::vector<uint8_t>(12, 1) + prg + chr},
        {"header cut short", std::vector<uint8_t>{'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0}},
        {"trainer cut short", header(1, 0, 0x04) + cut(trainer, 300)},
        {"PRG cut short", header(1, 0, 0) + cut(prg, 1)},
        {"PRG missing after trainer", header(1, 0, 0x04) + trainer},
        {"CHR cut short", header(1, 1, 0) + prg + cut(chr, 1)},
        {"CHR missing", header(2, 1, 0) + prg + prg},
        {"no PRG banks", header(0, 1, 0) + chr},
        {"no PRG banks, CHR RAM", header(0, 0, 0) + prg},
    };
    for (const Case& c : cases) {
        RomImage image(c.bytes);
        Cart cart(image.path());
        EXPECT_EQ(cart.status, InvalidFormat) << c.what;
        EXPECT_EQ(cart.mapper, nullptr) << c.what;
    }
}

TEST(CartLoader, OnlyMappers0147AreSupported) {
    const auto body = pattern(16384, 3) + pattern(8192, 4);
    struct Case {
        uint8_t flags6, flags7;
        int mapper;
        int status;
    };
    // The low four bits of the mapper number come from the top of flags 6 and the high four from
    // the top of flags 7: 0x10 and 0x10 give 1 + 16 = 17. A loader that ignored flags 7 would take
    // that image for mapper 1.
    const Case cases[] = {
        {0x00, 0x00, 0, Ok},  {0x10, 0x00, 1, Ok},  {0x40, 0x00, 4, Ok},
        {0x70, 0x00, 7, Ok},  {0x20, 0x00, 2, UnsupportedMapper},
        {0x00, 0x40, 64, UnsupportedMapper},  {0x10, 0x10, 17, UnsupportedMapper},
        // Flags 7 bits 0-3 are not part of the number: mapper 4 stays mapper 4.
        {0x40, 0x0F, 4, Ok},
    };
    for (const Case& c : cases) {
        RomImage image(header(1, 1, c.flags6, c.flags7) + body);
        Cart cart(image.path());
        // The number has to be reported for unsupported boards too, so it is checked before the
        // status.
        EXPECT_EQ(cart.mapperNumber, c.mapper) << "flags " << int(c.flags6) << "/" << int(c.flags7);
        EXPECT_EQ(cart.status, c.status) << "mapper " << c.mapper;
        if (c.status == Ok) {
            ASSERT_NE(cart.mapper, nullptr);
            EXPECT_EQ(cart.mapper->id, c.mapper);
            // The mapper points back at the very Cart that owns it.
            EXPECT_EQ(cart.mapper->cart, &cart);
            EXPECT_EQ(cart.mapper->prgBanks, 1);
            EXPECT_EQ(cart.mapper->chrBanks, 1);
        } else {
            EXPECT_EQ(cart.mapper, nullptr);
        }
    }
}

TEST(CartLoader, ImageIsReadExactlyAndHeaderTailIgnored) {
    const auto prg = pattern(2 * 16384, 5);
    const auto chr = pattern(2 * 8192, 6);
    auto bytes = header(2, 2, 0x11) + prg + chr + std::vector<uint8_t>(100, 0xEE);
    // Bytes 8 to 15 are filled with 0xFF, yet the mapper must stay 1, and the 100 trailing 0xEE
    // bytes must not end up in CHR.
    for (int i = 8; i < 16; ++i) bytes[i] = 0xFF;
    RomImage image(bytes);
    Cart cart(image.path());
    ASSERT_EQ(cart.status, Ok);
    EXPECT_EQ(cart.mapperNumber, 1);
    EXPECT_EQ(cart.prgBanks, 2);
    EXPECT_EQ(cart.prgSize, 32768);
    EXPECT_EQ(cart.chrBanks, 2);
    EXPECT_EQ(cart.chrSize, 16384);
    EXPECT_EQ(cart.prgRom, prg);
    EXPECT_EQ(cart.chrMemory, chr);
    EXPECT_EQ(cart.header[15], 0xFF);
    EXPECT_EQ(cart.mirroring, Mirroring::Vertical);
}

TEST(CartLoader, TrainerIsSkipped) {
    const auto prg = pattern(16384, 7);
    const auto chr = pattern(8192, 8);
    RomImage image(header(1, 1, 0x04) + std::vector<uint8_t>(512, 0xEE) + prg + chr);
    Cart cart(image.path());
    ASSERT_EQ(cart.status, Ok);
    EXPECT_TRUE(cart.hasTrainer);
    EXPECT_EQ(cart.trainerSize, 512);
    // PRG starts at byte 16 + 512 of the file.
    EXPECT_EQ(cart.prgRom, prg);
    EXPECT_EQ(cart.chrMemory, chr);
}

// A CHR count of zero means 8K of writable memory that starts out cleared.
TEST(CartLoader, ChrRamWhenNoChrRom) {
    RomImage::Layout layout;
    RomImage image(layout);
    Cart cart(image.path());
    ASSERT_EQ(cart.status, Ok);
    EXPECT_EQ(cart.chrBanks, 0);
    EXPECT_EQ(cart.chrSize, 8192);
    EXPECT_EQ(cart.chrMemory, std::vector<uint8_t>(8192, 0));
    cart.writeChr(0x1234, 0x5A);
    EXPECT_EQ(cart.readChr(0x1234), 0x5A);
    EXPECT_EQ(cart.chrMemory[0x1234], 0x5A);
}

TEST(CartLoader, ChrRomIsReadOnly) {
    RomImage::Layout layout;
    layout.chr = pattern(2 * 8192, 9);
    RomImage image(layout);
    Cart cart(image.path());
    ASSERT_EQ(cart.status, Ok);
    EXPECT_EQ(cart.chrSize, 16384);
    uint8_t before = cart.readChr(0x0123);
    // The complement differs from the old value in every bit, so a write that got through could
    // not go unnoticed.
    cart.writeChr(0x0123, static_cast<uint8_t>(~before));
    EXPECT_EQ(cart.readChr(0x0123), before);
    EXPECT_EQ(cart.chrMemory, layout.chr);
}

TEST(CartLoader, MirroringDecoding) {
    struct Case {
        uint8_t flags6;
        int mapper;
        Mirroring mirroring;
        bool fourScreen, battery;
    };
    // Bit 3 selects four-screen and overrides bit 0; bit 1 is the battery. 0x4A is 0x40 + 0x08 +
    // 0x02: mapper 4, four-screen, battery.
    const Case cases[] = {
        {0x00, 0, Mirroring::Horizontal, false, false},
        {0x01, 0, Mirroring::Vertical, false, false},
        {0x41, 4, Mirroring::Vertical, false, false},
        {0x08, 0, Mirroring::FourScreen, true, false},  // whatever bit 0 says
        {0x09, 0, Mirroring::FourScreen, true, false},
        {0x4A, 4, Mirroring::FourScreen, true, true},
    };
    for (const Case& c : cases) {
        RomImage image(header(1, 1, c.flags6) + pattern(16384 + 8192, 10));
        Cart cart(image.path());
        ASSERT_EQ(cart.status, Ok) << "flags 6 = " << int(c.flags6);
        EXPECT_EQ(cart.mapperNumber, c.mapper) << "flags 6 = " << int(c.flags6);
        EXPECT_EQ(cart.mirroring, c.mirroring) << "flags 6 = " << int(c.flags6);
        EXPECT_EQ(cart.fourScreen, c.fourScreen) << "flags 6 = " << int(c.flags6);
        EXPECT_EQ(cart.hasBattery, c.battery) << "flags 6 = " << int(c.flags6);
        EXPECT_FALSE(cart.hasTrainer);
    }
}

TEST(CartLoader, ImageCrcCoversEveryByteOfTheFile) {
    ASSERT_EQ(crc32Of({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);  // the standard check value
    const auto body = pattern(16384, 12) + pattern(8192, 13);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The two trainer images differ only in bytes that the loader skips, and the image with a tail
    // equals the plain one up to the end of CHR. A CRC over PRG and CHR alone would make them
    // collide.
    const Case cases[] = {
        {"plain", header(1, 1, 0) + body},
        {"trainer", header(1, 1, 0x04) + std::vector<uint8_t>(512, 0x11) + body},
        {"another trainer", header(1, 1, 0x04) + std::vector<uint8_t>(512, 0x12) + body},
        {"unused header bytes", patched(header(1, 1, 0), 12, 0x80) + body},
        {"bytes after CHR", header(1, 1, 0) + body + std::vector<uint8_t>(70000, 0x5A)},
        {"CHR RAM", header(1, 0, 0) + pattern(16384, 12)},
    };
    std::set<uint32_t> crcs;
    for (const Case& c : cases) {
        RomImage image(c.bytes);
        Cart cart(image.path());
        ASSERT_EQ(cart.status, Ok) << c.what;
        EXPECT_EQ(cart.imageCrc, crc32Of(c.bytes)) << c.what;
        crcs.insert(cart.imageCrc);
    }
    // The set drops duplicates, so its size matches only if no two images share a CRC.
    EXPECT_EQ(crcs.size(), std::size(cases));
}
