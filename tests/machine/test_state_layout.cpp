// The snapshot format's version is kept honest: the shape of every chip's
// part (each field's kind and size, in order) is pinned here together with
// the version it belongs to. A chip whose fields change fails this test
// until the version is raised and a line for the new version is added.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "BootedMachine.h"
#include "RomImage.h"

namespace {

using Layouts = std::map<std::string, uint32_t>;  // chip -> CRC-32 of its layout text

// One line per version, never edited afterwards: a new layout is a new
// version; a failure prints the figures of the layouts as they are now.
const std::map<uint16_t, Layouts> pinned = {
    {2, {{"cpu", 0xFC8B35E0}, {"ppu", 0x7E014879}, {"composite", 0x95CF85E4}, {"bus", 0x30F7A1DE},
         {"apu", 0xB2D5283B}, {"controller", 0xB1FF5A9A}, {"nrom", 0x00000000}, {"mmc1", 0xEBBBD8E7},
         {"mmc3", 0x65FC8E4D}, {"axrom", 0x6EF65A6A}}},
};

uint32_t crcOf(const std::string& text) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string layoutOf(const std::function<void(StateLayout&)>& serialize) {
    StateLayout layout;
    serialize(layout);
    return layout.text;
}

Layouts currentLayouts() {
    Layouts layouts;
    // A board's part holds its registers and PRG RAM and, with CHR RAM, that
    // memory: each board with the smallest image it takes.
    const std::pair<const char*, int> boards[] = {{"nrom", 0}, {"mmc1", 1}, {"mmc3", 4}, {"axrom", 7}};
    for (const auto& [name, mapper] : boards) {
        RomImage::Layout image;
        image.mapper = mapper;
        image.chr.assign(0x2000, 0);
        RomImage rom(image);
        std::unique_ptr<Machine> m = bootMachine(rom.path());
        if (!m) continue;
        layouts[name] = crcOf(layoutOf([&](StateLayout& l) { m->cart->describeState(l); }));
        if (mapper != 0) continue;
        layouts["cpu"] = crcOf(layoutOf([&](StateLayout& l) { m->cpu.serialize(l); }));
        layouts["ppu"] = crcOf(layoutOf([&](StateLayout& l) { m->ppu.serialize(l); }));
        layouts["composite"] = crcOf(layoutOf([&](StateLayout& l) { m->composite.serialize(l, 1); }));
        layouts["bus"] = crcOf(layoutOf([&](StateLayout& l) { m->bus.serialize(l); }));
        layouts["apu"] = crcOf(layoutOf([&](StateLayout& l) { m->apu.serialize(l); }));
        layouts["controller"] = crcOf(layoutOf([&](StateLayout& l) { m->controller1.serialize(l); }));
    }
    return layouts;
}

TEST(StateLayout, EveryChipsFieldsArePinnedWithTheFormatsVersion) {
    ASSERT_FALSE(pinned.empty());
    const uint16_t newest = pinned.rbegin()->first;
    ASSERT_EQ(Machine::stateVersion, newest)
        << "the version was raised: add a line for it to `pinned` with the layouts printed below";
    const Layouts now = currentLayouts();
    const Layouts& expected = pinned.at(newest);
    for (const auto& [chip, crc] : now) {
        char figure[16];
        std::snprintf(figure, sizeof figure, "0x%08X", crc);
        EXPECT_EQ(expected.count(chip) ? expected.at(chip) : 0, crc)
            << chip << "'s snapshot fields changed (its layout is now " << figure
            << "): raise Machine::stateVersion and pin the new layouts under the new version";
    }
    EXPECT_EQ(now.size(), expected.size());
}

}  // namespace
