#pragma once
#include "cartridge/Mapper.h"

// Mapper 0: no registers; 16 or 32 KB of PRG and 8 KB of CHR, fixed, and
// the nametable wiring soldered as the header says.
class NROM : public Mapper {
public:
    explicit NROM(Cart* cart);
    int mirrorNametable(int table) const override;
};
