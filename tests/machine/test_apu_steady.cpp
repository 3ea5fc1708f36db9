// Samples during which every channel is steady are made in bulk
// (APU::bulkSteadySamples). A shortcut only: these runs hold it to making
// each sample span by span, frame by frame, on cartridges whose sound is
// silent, held, or busy, with snapshot loads in between.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BootedMachine.h"
#include "TestRoms.h"
#include "machine/Machine.h"

namespace {

class SteadySamples : public ::testing::TestWithParam<const char*> {};

TEST_P(SteadySamples, SameSoundAndStateFrameByFrameAsSpanBySpan) {
    REQUIRE_TEST_ROM(path, GetParam());
    auto bulk = bootMachine(path);
    auto spans = bootMachine(path);
    ASSERT_NE(bulk, nullptr);
    ASSERT_TRUE(bulk->apu.bulkSteadySamples);
    spans->apu.bulkSteadySamples = false;
    std::vector<uint8_t> earlier;
    for (int frame = 0; frame < 600; ++frame) {
        // Start and A now and then, so that the games make some sound.
        const uint8_t pad = static_cast<uint8_t>(frame % 50 < 5 ? 0x08 : frame % 50 < 10 ? 0x01 : 0);
        for (Machine* m : {bulk.get(), spans.get()}) m->setPad(1, pad);
        if (frame % 97 == 40) earlier = spans->saveState();
        if (frame % 97 == 80) {
            ASSERT_EQ(bulk->loadState(earlier), StateError::None);
            ASSERT_EQ(spans->loadState(earlier), StateError::None);
        }
        const Machine::Frame a = bulk->stepFrame(false, true);
        const Machine::Frame b = spans->stepFrame(false, true);
        ASSERT_EQ(std::memcmp(a.sound, b.sound, APU::samplesPerFrame), 0) << "frame " << frame;
        ASSERT_EQ(bulk->saveState(), spans->saveState()) << "frame " << frame;
    }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, SteadySamples,
                         ::testing::Values("other/nestest.nes",                     // one constant level
                                           "instr_test-v5/official_only.nes",       // silent
                                           "spritecans-2011/spritecans.nes",        // music
                                           "stomper/smwstomp.nes",
                                           "apu_test/rom_singles/7-dmc_basics.nes",  // DMC samples
                                           "blargg_apu_2005.07.30/08.irq_timing.nes"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return testNameOf(info.param); });

}  // namespace
