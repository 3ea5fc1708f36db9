#pragma once
#include <cstdint>
#include <memory>

enum ControllerType : int {
    None = 0,
    Standard = 1,
};

// Protocol logic of whatever is plugged into a port.
class ControllerStateHandler {
public:
    virtual void write(uint8_t value) = 0;
    virtual uint8_t read() = 0;
    virtual void setButtonState(uint8_t mask, bool pressed) = 0;
    virtual void setState(uint8_t state) = 0;
protected:
    ~ControllerStateHandler() = default;
};

// The standard pad: a parallel-in, serial-out shift register of 8 buttons.
class StandardStateHandler final : public ControllerStateHandler {
public:
    void write(uint8_t value) override;
    uint8_t read() override;
    void setButtonState(uint8_t mask, bool pressed) override;
    void setState(uint8_t state) override;

    uint8_t buttons = 0;
    bool strobe = false;
    int index = 1;  // nothing latched yet: the first read reports B

    // Snapshot. index counts the bits shifted out; past 7 the register
    // holds only the ones shifted in, and it stops at 8.
    template <class Archive>
    void serialize(Archive& ar) {
        ar(buttons);
        ar(strobe);
        ar.range(index, 0, 8);
    }
};

class Controller {
public:
    // The port owns its device; a port keeps its device for the whole run.
    void plug(ControllerType t);

    ControllerStateHandler* handler = nullptr;
    ControllerType type = None;

    // Snapshot: the pad's state. What is plugged in is the front end's
    // choice and is not kept; an empty port still takes the place of a pad
    // in the snapshot (written as a pad at power-on, dropped when read), so
    // that a snapshot loads whatever is plugged in.
    template <class Archive>
    void serialize(Archive& ar) {
        StandardStateHandler unplugged;
        (standard ? *standard : unplugged).serialize(ar);
    }

private:
    std::unique_ptr<StandardStateHandler> standard;
};
