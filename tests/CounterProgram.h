#pragma once
// A program that leaves traces of time and input in memory, for the tests of
// going back in time: its NMI counts frames in $00, and its main loop copies
// the pad's first bit into $01.
//   reset: LDA #$80 / STA $2000
//   loop:  LDA #1 / STA $4016 / LDA #0 / STA $4016 / LDA $4016 / STA $01 / JMP loop
//   nmi:   INC $00 / RTI
// `variant` makes another image with the same program.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "RomImage.h"

inline RomImage::Layout counterProgram(uint8_t variant) {
    RomImage::Layout layout;
    const uint8_t code[] = {0xA9, 0x80, 0x8D, 0x00, 0x20, 0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00,
                            0x8D, 0x16, 0x40, 0xAD, 0x16, 0x40, 0x85, 0x01, 0x4C, 0x05, 0x80};
    std::copy(std::begin(code), std::end(code), layout.prg.begin());
    const uint8_t nmi[] = {0xE6, 0x00, 0x40};
    std::copy(std::begin(nmi), std::end(nmi), layout.prg.begin() + 0x100);
    layout.prg[0x7FFA] = 0x00;
    layout.prg[0x7FFB] = 0x81;
    layout.prg[0x7FFC] = 0x00;
    layout.prg[0x7FFD] = 0x80;
    layout.prg[0x7000] = variant;
    return layout;
}
