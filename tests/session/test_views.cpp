// The picture-memory views (nametables, patterns, palettes, sprites) and the
// plot of a byte over the rewind history: what they draw, and that drawing
// them never changes the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RomImage.h"
#include "TestRoms.h"
#include "cartridge/MMC3.h"
#include "session/Session.h"

namespace {

constexpr View fourViews[] = {View::Nametables, View::Patterns, View::Palettes, View::Sprites};

uint32_t crcOf(const ViewPicture& p) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(p.pixels.data()),
                                       static_cast<uInt>(p.pixels.size() * sizeof(uint32_t))));
}

std::unique_ptr<Session> boot(const std::string& path) {
    // The walk over every shared image meets boards that are not emulated;
    // the session adopts only a cartridge that loaded.
    auto cart = std::make_unique<Cart>(path);
    if (cart->status != Ok) return nullptr;
    auto session = std::make_unique<Session>();
    session->connectCart(cart.release());
    session->setController1(Standard);
    session->start();
    session->settings.volume = 1.0;
    return session;
}

std::string demoImage() {
    const std::string path = std::string(QUILMOX_BINARY_DIR) + "/demo/quilmox-demo.nes";
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}

// Every view drawn from scratch, and every point of it asked about.
void drawEverything(Session& session) {
    for (View view : fourViews) {
        ViewPicture picture;
        ASSERT_TRUE(session.drawView(view, picture));
        for (int y = 0; y < picture.height; y += 7)
            for (int x = 0; x < picture.width; x += 5) session.describeView(view, x, y);
    }
    ViewPicture plot;
    session.drawView(View::Plot, plot);
}

}  // namespace

// ---- what the views draw ----

// Boards of every kind the views must read through: CHR ROM on NROM, CHR
// RAM behind MMC1 (scrolled through its mirrored tables) and AxROM (one
// screen), a game on MMC3 (whose CHR is a single 8 KB bank: the banked case
// is the next test's), and the demo cartridge. A changed checksum means a changed picture: look
// at it (quilmox-headless --png-view) before pinning the new one.
TEST(Views, PinnedPicturesOnBoardsOfEveryKind) {
    struct Case {
        std::string rom;
        int frames;
        uint8_t pad;  // held from frame 60, for the scrolling test
        int palette;  // the pattern tables' palette
        uint32_t crc[4];  // nametables, patterns, palettes, sprites
    };
    const Case cases[] = {
        {"demo", 200, 0, 0, {0xBABD7B29, 0x224602F8, 0xE32643CF, 0xD810EF3C}},
        {"spritecans-2011/spritecans.nes", 120, 0, 0, {0x5BD57CE2, 0xED158497, 0x9454EFB3, 0xA460208E}},
        {"scrolltest/scroll.nes", 150, 0xA0, 1, {0x1F1538B8, 0xD1E78312, 0x3B2FC3CE, 0x53658D06}},
        {"stomper/smwstomp.nes", 241, 0, 4, {0x285C1306, 0x4769F662, 0xFEA0D0A3, 0x622D13CB}},
        {"other/oam3.nes", 120, 0, 0, {0x471E1419, 0x9538E89A, 0x8DC3EACE, 0xE76EA937}},
    };
    int ran = 0;
    for (const Case& c : cases) {
        const std::string rom = c.rom == "demo" ? demoImage() : testRom(c.rom);
        if (rom.empty()) continue;
        auto session = boot(rom);
        ASSERT_TRUE(session) << c.rom;
        for (int frame = 1; frame <= c.frames; ++frame) {
            session->machine.setPad(1, frame >= 60 ? c.pad : 0);
            session->stepFrame();
        }
        session->viewOptions.patternPalette = c.palette;
        for (int v = 0; v < 4; ++v) {
            ViewPicture picture;
            session->drawView(fourViews[v], picture);
            EXPECT_EQ(crcOf(picture), c.crc[v]) << c.rom << " " << viewName(fourViews[v]) << " " << std::hex
                                                << crcOf(picture);
        }
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no test cartridge found in " << testRomsDir();
}

// An MMC3 image whose program selects 1 and 2 KB CHR banks with the halves
// swapped and writes a palette, then waits. Every byte of 1 KB bank k is k,
// so each row of a tile there shows k in binary: colour 3 for a set bit,
// colour 0 for a clear one.
//   LDA #$80 / STA $8000 / LDA #10 / STA $8001   R0 (2 KB at $1000 when swapped) = banks 10, 11
//   LDA #$82 / STA $8000 / LDA #29 / STA $8001   R2 (1 KB at $0000 when swapped) = bank 29
//   LDA #$3F / STA $2006 / LDA #0 / STA $2006    palette: 0F 16 2A 30
//   LDA #$0F / STA $2007 / LDA #$16 / STA $2007 / LDA #$2A / STA $2007 / LDA #$30 / STA $2007
//   loop: JMP loop
RomImage::Layout mmc3Banks() {
    RomImage::Layout layout;
    layout.mapper = 4;
    const uint8_t code[] = {0xA9, 0x80, 0x8D, 0x00, 0x80, 0xA9, 10,   0x8D, 0x01, 0x80, 0xA9, 0x82, 0x8D, 0x00,
                            0x80, 0xA9, 29,   0x8D, 0x01, 0x80, 0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D,
                            0x06, 0x20, 0xA9, 0x0F, 0x8D, 0x07, 0x20, 0xA9, 0x16, 0x8D, 0x07, 0x20, 0xA9, 0x2A,
                            0x8D, 0x07, 0x20, 0xA9, 0x30, 0x8D, 0x07, 0x20, 0x4C, 0x32, 0xE0};
    std::copy(std::begin(code), std::end(code), layout.prg.begin() + 0x6000);  // $E000, the fixed last bank
    layout.prg[0x7FFC] = 0x00;
    layout.prg[0x7FFD] = 0xE0;
    layout.chr.resize(32 * 1024);
    for (size_t i = 0; i < layout.chr.size(); ++i) layout.chr[i] = static_cast<uint8_t>(i / 1024);
    return layout;
}

TEST(Views, PatternTablesShowTheBanksTheBoardSelected) {
    RomImage image(mmc3Banks());
    auto session = boot(image.path());
    ASSERT_TRUE(session);
    session->stepFrame();
    ViewPicture picture;
    session->drawView(View::Patterns, picture);
    // $0000 R2, $0400-$0C00 R3-R5 (0), $1000-$17FF R0's pair, $1800-$1FFF R1's (0, 1).
    const int banks[8] = {29, 0, 0, 0, 10, 11, 0, 1};
    const uint32_t colour0 = defaultARGBpal[0x0F] | 0xFF000000, colour3 = defaultARGBpal[0x30] | 0xFF000000;
    for (int region = 0; region < 8; ++region) {
        // The first tile of the 1 KB region, its top row.
        const int x = (region / 4) * 128, y = (region % 4) * 32;
        for (int bit = 0; bit < 8; ++bit) {
            const bool set = banks[region] >> (7 - bit) & 1;
            EXPECT_EQ(picture.at(x + bit, y), set ? colour3 : colour0) << "region " << region << " bit " << bit;
        }
    }
    EXPECT_EQ(crcOf(picture), 0x92633F3Cu) << std::hex << crcOf(picture);
}

// t and fine X at the far corner: the outline starts at the last pixel of
// the fourth nametable and wraps to the other three. On blank tables it is
// the only thing drawn that is not the backdrop.
TEST(Views, TheScrollOutlineWrapsAroundTheFourNametables) {
    RomImage image{RomImage::Layout{}};  // NROM with CHR RAM, blank
    auto session = boot(image.path());
    ASSERT_TRUE(session);
    PPU& ppu = session->machine.ppu;
    ppu.t = 0x7000 | PPU::SCROLL_NAMETABLE | 29 << PPU::SCROLL_COARSE_Y_SHIFT | 31;  // fine Y 7, table 3, row 29, column 31
    ppu.fineX = 7;
    ViewPicture picture;
    drawNametables(session->machine, picture);
    const uint32_t backdrop = defaultARGBpal[ppu.palette[0] & 0x3F] | 0xFF000000;
    std::vector<std::pair<int, int>> marked;
    for (int y = 0; y < nametablesHeight; ++y)
        for (int x = 0; x < nametablesWidth; ++x)
            if (picture.at(x, y) != backdrop) marked.emplace_back(x, y);
    EXPECT_EQ(marked.size(), 2u * 256 + 2u * 238);
    auto on = [&](int x, int y) { return std::find(marked.begin(), marked.end(), std::make_pair(x, y)) != marked.end(); };
    // The four corners: (511, 479), then 255 pixels on, wrapped.
    EXPECT_TRUE(on(511, 479));
    EXPECT_TRUE(on(254, 479));
    EXPECT_TRUE(on(511, 238));
    EXPECT_TRUE(on(254, 238));
    EXPECT_TRUE(on(100, 479) && on(511, 100) && on(254, 100) && on(100, 238));
    EXPECT_FALSE(on(255, 479) || on(511, 239) || on(100, 100));
}

// The outline is where the next frame starts: the tables inside it, drawn
// at a frame's end, are the next frame's picture. The scrolling test moves
// the screen diagonally through the mirrored tables while a direction is
// held; its text bar at the bottom is a split and is left out.
TEST(Views, TheOutlinedAreaIsTheNextFramesPicture) {
    REQUIRE_TEST_ROM(rom, "scrolltest/scroll.nes");
    auto session = boot(rom);
    ASSERT_TRUE(session);
    ViewPicture picture;
    int crossing = 0;
    for (int frame = 1; frame <= 400; ++frame) {
        drawNametables(session->machine, picture);
        const int x0 = picture.cache.outlineX, y0 = picture.cache.outlineY;
        session->machine.setPad(1, frame > 60 ? 0xA0 : 0);  // right and down
        session->stepFrame();
        if (frame % 10 != 0) continue;
        crossing += x0 > 0 && y0 > 0;
        int differ = 0;
        for (int y = 1; y < 190; ++y)
            for (int x = 8; x < 255; ++x)
                differ += picture.at((x0 + x) % nametablesWidth, (y0 + y) % nametablesHeight) !=
                          session->machine.composite.buffer[y][x];
        EXPECT_EQ(differ, 0) << "frame " << frame << " outline at " << x0 << "," << y0;
    }
    EXPECT_GT(crossing, 10);  // the outline spanned several tables
}

// ---- drawing changes nothing ----

// A board whose pattern reads would do something, as boards that watch the
// PPU's address lines do: the views must look through peekChr alone. It
// maps no windows, so nothing can read past it.
class WatchingBoard : public Mapper {
public:
    explicit WatchingBoard(Cart* cart) : Mapper(cart, 0) {}
    uint8_t readChr(uint16_t address) override {
        ++reads;
        return peekChr(address);
    }
    uint8_t peekChr(uint16_t address) const override { return static_cast<uint8_t>(address >> 4); }
    int mirrorNametable(int table) const override { return table; }
    int reads = 0;
};

TEST(Views, PatternsAreReadThroughTheSideEffectFreePeek) {
    RomImage image{RomImage::Layout{}};
    auto session = boot(image.path());
    ASSERT_TRUE(session);
    auto board = std::make_unique<WatchingBoard>(session->machine.cart.get());
    WatchingBoard* watching = board.get();
    session->machine.cart->mapper = std::move(board);
    PPU& ppu = session->machine.ppu;
    ppu.oam[0] = 0x40;  // a sprite on screen
    ppu.v = 0x3F00;     // a palette, so that colours 0 and 1 differ
    for (uint8_t colour : {0x0F, 0x16, 0x2A, 0x30}) ppu.write(colour);
    ViewPicture before;
    drawPatterns(session->machine, 0, before);
    drawEverything(*session);
    EXPECT_EQ(watching->reads, 0);
    // And what it shows is the peek's: tile n's rows are n's low byte, so
    // tile 0 is clear and tile 1 ($0010) has its rightmost column set.
    EXPECT_NE(before.at(8 + 7, 0), before.at(8 + 6, 0));
    EXPECT_EQ(before.at(0, 0), before.at(7, 0));
}

// Drawing every view and asking about every point, stopped inside a
// rendered frame, changes no byte of the snapshot nor any of the latches a
// careless read would: the data port's buffer, PPUSTATUS, the address latch,
// v and t, and MMC3's scanline counter.
TEST(Views, DrawingChangesNothingInTheMachine) {
    const char* const roms[] = {"stomper/smwstomp.nes", "scrolltest/scroll.nes", "spritecans-2011/spritecans.nes"};
    int ran = 0;
    for (const char* name : roms) {
        const std::string rom = testRom(name);
        if (rom.empty()) continue;
        auto session = boot(rom);
        ASSERT_TRUE(session);
        for (int i = 0; i < 100; ++i) session->stepFrame();
        session->debugging.commandStep(3000);  // into the middle of a frame
        Machine& m = session->machine;
        ASSERT_TRUE(m.midFrame) << name;
        session->plot = session->collectPlot(0x0000);
        const std::vector<uint8_t> state = m.saveState();
        const PPU ppu = m.ppu;
        const MMC3* mmc3 = dynamic_cast<const MMC3*>(m.cart->mapper.get());
        const int counter = mmc3 ? mmc3->irqCounter : -1;
        drawEverything(*session);
        EXPECT_EQ(m.saveState(), state) << name;
        EXPECT_EQ(m.ppu.readBuffer, ppu.readBuffer) << name;
        EXPECT_EQ(m.ppu.status, ppu.status) << name;
        EXPECT_EQ(m.ppu.firstWrite, ppu.firstWrite) << name;
        EXPECT_EQ(m.ppu.v, ppu.v) << name;
        EXPECT_EQ(m.ppu.t, ppu.t) << name;
        if (mmc3) {
            EXPECT_EQ(mmc3->irqCounter, counter) << name;
        }
        EXPECT_TRUE(m.midFrame) << name;
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no test cartridge found in " << testRomsDir();
}

// Every cartridge in the test folder, run twice: once plain, once with all
// four views drawn after every frame into pictures kept from frame to frame,
// as a window shows them. Pictures, sound and the $6000 report must be the
// same byte for byte. Every 20th frame the kept pictures are also checked
// against drawings from scratch, so repainting only what changed is never
// seen to differ.
TEST(Views, ARunWithEveryViewOpenIsTheRunWithout) {
    std::vector<std::string> roms;
    std::function<void(const std::string&)> walk = [&](const std::string& dir) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = dir + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) walk(path);
            else if (name.size() > 4 && name.substr(name.size() - 4) == ".nes") roms.push_back(path);
        }
        closedir(d);
    };
    walk(testRomsDir());
    if (!demoImage().empty()) roms.push_back(demoImage());
    std::sort(roms.begin(), roms.end());
    if (roms.empty()) GTEST_SKIP() << "no test cartridge found in " << testRomsDir();

    constexpr int frames = 150;
    int compared = 0;
    for (const std::string& rom : roms) {
        auto plain = boot(rom);
        auto viewed = boot(rom);
        if (!plain || !viewed) continue;  // a board not emulated
        ViewPicture kept[4];
        // The sprite view kept too, but copying the whole picture and
        // drawing every entry whole each time.
        ViewPicture wholePicture;
        wholePicture.changesOnly = false;
        // And the nametables drawn from scratch every time.
        ViewPicture plainTables;
        plainTables.keepCells = false;
        bool same = true;
        for (int frame = 1; frame <= frames && same; ++frame) {
            plain->stepFrame();
            viewed->stepFrame();
            for (int v = 0; v < 4; ++v) viewed->drawView(fourViews[v], kept[v]);
            viewed->drawView(View::Sprites, wholePicture);
            EXPECT_EQ(kept[3].pixels, wholePicture.pixels) << rom << " frame " << frame;
            viewed->drawView(View::Nametables, plainTables);
            EXPECT_EQ(kept[0].pixels, plainTables.pixels) << rom << " frame " << frame;
            same = std::memcmp(plain->machine.composite.buffer, viewed->machine.composite.buffer,
                               sizeof plain->machine.composite.buffer) == 0 &&
                   plain->audioCount == viewed->audioCount &&
                   std::memcmp(plain->audioOut, viewed->audioOut, static_cast<size_t>(plain->audioCount)) == 0;
            EXPECT_TRUE(same) << rom << " frame " << frame;
            if (frame % 20 == 0) {
                for (int v = 0; v < 4; ++v) {
                    ViewPicture fresh;
                    viewed->drawView(fourViews[v], fresh);
                    EXPECT_EQ(kept[v].pixels, fresh.pixels) << rom << " " << viewName(fourViews[v]) << " frame " << frame;
                }
            }
        }
        uint8_t plainReport[32], viewedReport[32];
        for (uint16_t a = 0; a < 32; ++a) {
            plainReport[a] = plain->machine.cart->read(static_cast<uint16_t>(0x6000 + a));
            viewedReport[a] = viewed->machine.cart->read(static_cast<uint16_t>(0x6000 + a));
        }
        EXPECT_EQ(0, std::memcmp(plainReport, viewedReport, sizeof plainReport)) << rom;
        EXPECT_EQ(plain->machine.saveState(), viewed->machine.saveState()) << rom;
        ++compared;
    }
    EXPECT_GT(compared, 0);
    std::printf("compared %d cartridges over %d frames\n", compared, frames);
}

// The picture is also written from outside the PPU's drawing: a slot load,
// a rewind, the picture of the frames ahead put back when a run stops, a
// snapshot loaded inside a frame. After each, the sprite view kept from
// frame to frame, which copies only the lines it was told changed, is the
// one drawn from scratch.
TEST(Views, TheSpriteViewFollowsEveryWriterOfThePicture) {
    int ran = 0;
    for (const char* name : {"spritecans-2011/spritecans.nes", "stomper/smwstomp.nes", "other/oam3.nes",
                             "mmc3_test_2/rom_singles/4-scanline_timing.nes"}) {
        const std::string rom = testRom(name);
        if (rom.empty()) continue;
        auto session = boot(rom);
        ASSERT_TRUE(session);
        ViewPicture kept;
        const auto check = [&](const char* after) {
            ViewPicture fresh;
            session->drawView(View::Sprites, kept);
            session->drawView(View::Sprites, fresh);
            EXPECT_EQ(kept.pixels, fresh.pixels) << name << " after " << after;
        };
        const auto run = [&](int frames, const char* after) {
            for (int i = 0; i < frames; ++i) {
                session->stepFrame();
                check(after);
            }
        };
        run(60, "frames");
        session->timeline.saveState(1);
        session->commandRunAhead(2);
        run(40, "frames run ahead");
        session->commandTogglePause();  // puts back the picture of the real frame
        check("a pause shown ahead");
        session->commandTogglePause();
        run(5, "frames resumed ahead");
        session->commandRunAhead(0);
        session->timeline.loadState(1);
        check("a slot load");
        run(30, "frames after a load");
        session->commandRewind(20);
        check("a rewind");
        session->debugging.commandStep(3000);  // inside a frame
        check("steps into a frame");
        session->machine.loadState(session->machine.saveState());
        check("a snapshot loaded inside a frame");
        run(5, "frames after the steps");
        // The list's tiles follow PPUCTRL's sprite pattern table, which
        // moves no sprite.
        session->machine.ppu.ctrl ^= PPU::CTRL_SPRITE_TABLE;
        check("a switch of the sprites' pattern table");
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "no test cartridge found in " << testRomsDir();
}

// The kept pictures against drawings from scratch after each kind of change
// a view repaints for, made one after another on a blank board through the
// data port and the OAM: the nametables' cells recoloured, tiles replaced by
// tiles that look the same, the sprite list's tiles compared by their bytes
// and cleared only when the height changes.
TEST(Views, KeptPicturesFollowEveryKindOfChange) {
    RomImage image{RomImage::Layout{}};  // NROM with CHR RAM, blank
    auto session = boot(image.path());
    ASSERT_TRUE(session);
    PPU& ppu = session->machine.ppu;
    const auto poke = [&](uint16_t address, uint8_t value) {
        ppu.ctrl &= static_cast<uint8_t>(~PPU::CTRL_INCREMENT_32);
        ppu.v = address;
        ppu.write(value);
    };
    const auto pattern = [&](int tile, uint8_t seed) {
        for (int i = 0; i < 16; ++i) poke(static_cast<uint16_t>(tile * 16 + i), static_cast<uint8_t>(seed * (i + 3) ^ i << 5));
    };
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"patterns and tiles", [&] {
             for (int tile = 1; tile < 5; ++tile) pattern(tile, static_cast<uint8_t>(tile * 37));
             pattern(0x101, 0x5A);  // the sprites' table
             for (int at = 0; at < 960; at += 7) poke(static_cast<uint16_t>(0x2000 + at), static_cast<uint8_t>(1 + at % 4));
             for (int at = 0; at < 960; at += 11) poke(static_cast<uint16_t>(0x2400 + at), 2);
         }},
        {"background colours", [&] {
             for (int cell = 0; cell < 16; ++cell) poke(static_cast<uint16_t>(0x3F00 + cell), static_cast<uint8_t>(cell * 3 + 1));
         }},
        {"the backdrop alone", [&] { poke(0x3F00, 0x21); }},
        {"attribute bytes", [&] {
             poke(0x23C0, 0xE4);
             poke(0x27C9, 0x1B);
         }},
        {"a blank tile for another", [&] {
             for (int at = 1; at < 960; at += 7) poke(static_cast<uint16_t>(0x2000 + at), 0x20);
         }},
        {"a tile for one that looks the same", [&] {
             pattern(5, 2 * 37);  // tile 5 is tile 2's twin
             for (int at = 0; at < 960; at += 7)
                 if (ppu.vram[at] == 2) poke(static_cast<uint16_t>(0x2000 + at), 5);
         }},
        {"the pattern of a shown tile", [&] { pattern(3, 0x99); }},
        {"the background's pattern table", [&] { ppu.ctrl ^= PPU::CTRL_BACKGROUND_TABLE; }},
        {"the background's pattern table back", [&] { ppu.ctrl ^= PPU::CTRL_BACKGROUND_TABLE; }},
        {"the scroll", [&] {
             ppu.t = static_cast<uint16_t>(0x3000 | PPU::SCROLL_NAMETABLE_X | 5 << PPU::SCROLL_COARSE_Y_SHIFT | 9);
             ppu.fineX = 3;
         }},
        {"sprites on screen", [&] {
             for (int slot = 0; slot < 64; ++slot) {
                 ppu.oam[slot * 4] = static_cast<uint8_t>(slot * 3);
                 ppu.oam[slot * 4 + 1] = static_cast<uint8_t>(slot % 6);
                 ppu.oam[slot * 4 + 2] = static_cast<uint8_t>(slot % 4);
                 ppu.oam[slot * 4 + 3] = static_cast<uint8_t>(slot * 5);
             }
             for (int cell = 16; cell < 32; ++cell) poke(static_cast<uint16_t>(0x3F00 + cell), static_cast<uint8_t>(cell + 5));
         }},
        {"sprites moved", [&] {
             for (int slot = 0; slot < 64; slot += 2) ppu.oam[slot * 4 + 3] = static_cast<uint8_t>(ppu.oam[slot * 4 + 3] + 17);
         }},
        {"a sprite's tile for its twin", [&] {
             for (int slot = 0; slot < 64; ++slot)
                 if (ppu.oam[slot * 4 + 1] == 2) ppu.oam[slot * 4 + 1] = 5;
         }},
        {"flips", [&] {
             for (int slot = 0; slot < 64; slot += 3) ppu.oam[slot * 4 + 2] ^= PPU::SPRITE_FLIP_H | PPU::SPRITE_FLIP_V;
         }},
        {"8x16 sprites", [&] { ppu.ctrl |= PPU::CTRL_SPRITE_8X16; }},
        {"8x16 flipped", [&] {
             for (int slot = 1; slot < 64; slot += 3) ppu.oam[slot * 4 + 2] ^= PPU::SPRITE_FLIP_V;
         }},
        {"8x8 sprites again", [&] { ppu.ctrl &= static_cast<uint8_t>(~PPU::CTRL_SPRITE_8X16); }},
        {"a sprite palette's colours", [&] { poke(0x3F15, 0x30); }},
        {"sprites hidden", [&] {
             for (int slot = 0; slot < 64; slot += 4) ppu.oam[slot * 4] = 0xF0;
         }},
    };
    ViewPicture kept[4];
    for (const Change& change : changes) {
        change.make();
        for (int v = 0; v < 4; ++v) {
            session->drawView(fourViews[v], kept[v]);
            ViewPicture fresh;
            session->drawView(fourViews[v], fresh);
            EXPECT_EQ(kept[v].pixels, fresh.pixels) << "after " << change.what << ": " << viewName(fourViews[v]);
        }
    }
}

// ---- the views read what the PPU reads ----

namespace {

// What the PPU's data port returns for `address`: the buffered read's
// second answer (the palette's is at once, but the same).
uint8_t portRead(PPU& ppu, uint16_t address) {
    ppu.ctrl = 0;  // +1 a read
    ppu.v = address;
    const uint8_t first = ppu.read();
    if (address >= 0x3F00) return first;
    ppu.v = address;
    return ppu.read();
}

// A byte of describeView's text after `key`, "$XX".
int describedByte(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "$");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size() + 1, 2), nullptr, 16);
}

struct Board {
    const char* name;
    int mapper;
    uint8_t flags6;
};

}  // namespace

// Every board's mirroring, the palette's included: each view says and draws
// the byte that the PPU's own data port reads at that address. The memory is
// filled through the data port, so that every mirror overwrites its twin.
TEST(Views, EveryViewReadsTheMemoryAsThePpuDoes) {
    const Board boards[] = {
        {"NROM horizontal", 0, 0}, {"NROM vertical", 0, 1}, {"MMC1", 1, 0}, {"MMC3", 4, 0}, {"AxROM", 7, 0},
    };
    for (const Board& board : boards) {
        SCOPED_TRACE(board.name);
        RomImage::Layout layout;
        layout.mapper = board.mapper;
        layout.flags6Low = board.flags6;
        layout.prg.assign(board.mapper == 0 ? 0x8000 : 0x20000, 0);
        layout.prg[layout.prg.size() - 4] = 0x00;  // reset vector: $E000, in the fixed last bank
        layout.prg[layout.prg.size() - 3] = 0xE0;
        layout.prg[layout.prg.size() - 0x2000] = 0x4C;  // $E000: JMP $E000
        layout.prg[layout.prg.size() - 0x2000 + 1] = 0x00;
        layout.prg[layout.prg.size() - 0x2000 + 2] = 0xE0;
        RomImage image(layout);
        auto session = boot(image.path());
        ASSERT_TRUE(session);
        PPU& ppu = session->machine.ppu;
        ppu.ctrl = 0;
        ppu.v = 0x0000;
        for (int a = 0; a < 0x2000; ++a) ppu.write(static_cast<uint8_t>(a * 7 + (a >> 8)));  // CHR RAM
        ppu.v = 0x2000;
        for (int a = 0x2000; a < 0x3000; ++a) ppu.write(static_cast<uint8_t>(a * 13 + (a >> 10) * 5));
        ppu.v = 0x3F00;
        for (int cell = 0; cell < 32; ++cell) ppu.write(static_cast<uint8_t>(0x01 + cell * 2));

        // Palettes: the value said for every cell, and the swatch drawn in it.
        ViewPicture palettes;
        drawPalettes(session->machine, palettes);
        for (int cell = 0; cell < 32; ++cell) {
            const int x = (cell % 16) * paletteCellWidth, y = (cell / 16) * paletteCellHeight;
            const int said = describedByte(describeView(session->machine, View::Palettes, {}, x + 2, y + 2), "= ");
            const uint8_t read = portRead(ppu, static_cast<uint16_t>(0x3F00 + cell));
            EXPECT_EQ(read, said) << "cell " << cell;
            EXPECT_EQ(defaultARGBpal[read & 0x3F] | 0xFF000000u, palettes.at(x + 2, y + 2)) << "cell " << cell;
        }
        // Nametables: the tile and attribute bytes said for tiles of all four
        // logical tables, as the board mirrors them.
        for (int logical = 0; logical < 4; ++logical) {
            for (int tile : {0, 33, 517, 959}) {
                const int col = tile % 32, row = tile / 32;
                const uint16_t base = static_cast<uint16_t>(0x2000 + logical * 0x400);
                const std::string said = describeView(session->machine, View::Nametables, {},
                                                      (logical % 2) * 256 + col * 8, (logical / 2) * 240 + row * 8);
                EXPECT_EQ(portRead(ppu, static_cast<uint16_t>(base + tile)), describedByte(said, "tile "))
                    << "table " << logical << " tile " << tile;
                const uint16_t attribute = static_cast<uint16_t>(base + 0x3C0 + (row >> 2) * 8 + (col >> 2));
                EXPECT_EQ(portRead(ppu, attribute), describedByte(said, "=")) << "table " << logical << " tile " << tile;
            }
        }
        // Patterns: each pixel's colour number is the bits of the two plane
        // bytes the PPU reads for that row.
        ViewPicture patterns;
        drawPatterns(session->machine, 0, patterns);
        uint32_t colours[4];
        for (int n = 0; n < 4; ++n) colours[n] = defaultARGBpal[portRead(ppu, static_cast<uint16_t>(0x3F00 + n)) & 0x3F] | 0xFF000000u;
        for (int tile : {0, 1, 77, 255, 256, 300, 511}) {
            const int table = tile / 256, t = tile % 256;
            for (int row : {0, 3, 7}) {
                const uint16_t address = static_cast<uint16_t>(tile * 16 + row);
                const uint8_t low = portRead(ppu, address), high = portRead(ppu, static_cast<uint16_t>(address + 8));
                for (int bit = 0; bit < 8; ++bit) {
                    const int number = (low >> (7 - bit) & 1) | (high >> (7 - bit) & 1) << 1;
                    EXPECT_EQ(colours[number], patterns.at(table * 128 + (t % 16) * 8 + bit, (t / 16) * 8 + row))
                        << "tile " << tile << " row " << row << " bit " << bit;
                }
            }
        }
    }
}
