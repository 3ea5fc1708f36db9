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
};

class Controller {
public:
    // The port owns its device; a port keeps its device for the whole run.
    void plug(ControllerType t);

    ControllerStateHandler* handler = nullptr;
    ControllerType type = None;

private:
    std::unique_ptr<StandardStateHandler> standard;
};
