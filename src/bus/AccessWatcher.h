#pragma once
#include <cstdint>

// Whoever the bus tells of the CPU's accesses to memory while it is set
// (Bus::setWatcher): the debugger's watchpoints and write counts. Declared
// here, at the bus's level, so the bus needs to know nothing above it.
class AccessWatcher {
public:
    virtual void busRead(uint16_t address, uint8_t value) = 0;
    virtual void busWrite(uint16_t address, uint8_t value) = 0;

protected:
    ~AccessWatcher() = default;
};
