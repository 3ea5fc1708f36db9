#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "apu/APU.h"
#include "bus/Bus.h"
#include "cartridge/Cart.h"
#include "controller/Controller.h"
#include "cpu/CPU.h"
#include "machine/Debugger.h"
#include "ppu/Composite.h"
#include "ppu/PPU.h"

// Why a snapshot was refused. The machine is unchanged after any of these.
enum class StateError {
    None,
    NoCartridge,   // there is no image to load it into
    WrongLength,   // shorter than its contents, or longer
    NotAState,     // the magic tag is missing
    OtherVersion,  // written by a version of the format this one cannot read
    OtherImage,    // taken with another image loaded
    OutOfRange,    // holds a value no machine can be in
};

// The whole console: the chips by value, wired to each other, and the
// cartridge in its slot. It knows nothing of windows, keys or timing.
class Machine {
public:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Bus bus;
    CPU cpu;
    PPU ppu;
    Composite composite;
    APU apu;
    Controller controller1, controller2;
    std::unique_ptr<Cart> cart;
    Debugger debugger;

    // Puts a loaded cartridge in the slot, in place of the one there, and
    // takes ownership of it. A cartridge that did not load is not taken:
    // false, and the machine keeps what it had.
    bool connectCart(Cart* c);
    void disconnectCart();

    // The console's buttons.
    void reset();    // the reset button: the CPU and the board
    void powerOn();  // memory cleared, CPU and PPU at power-on, the board reset
    void fullReset();

    // What one frame produced: the picture, and the frame's sound when it was
    // taken (null otherwise).
    struct Frame {
        const uint32_t* picture;  // screenWidth x screenHeight, 0xAARRGGBB
        const uint8_t* sound;     // APU::samplesPerFrame unsigned 8-bit samples
        bool complete = true;     // false: the debugger stopped the run inside the frame
    };
    // Runs to the end of the next frame. Without `render` the PPU skips
    // drawing its lines (frame skipping); without `takeSound` the APU's
    // sample buffers are not exchanged, and the one being written fills up.
    // While the debugger is armed it runs instruction by instruction and may
    // stop inside the frame (complete is false, no sound is taken, and the
    // debugger says why); the next call goes on to the same frame's end.
    Frame stepFrame(bool render = true, bool takeSound = true);
    // True after a run stopped inside a frame, until a frame ends or a
    // snapshot is loaded.
    bool midFrame = false;

    // ---- replaying the past (the rewind history, whowrote, goto) ----
    // These runs look at no breakpoint or watchpoint.
    //
    // A whole frame (from inside one: the rest of it), drawn and with its
    // sound taken.
    Frame replayFrame();
    // Runs to the end of the frame, neither drawn nor with its sound taken,
    // and counts the writes to `address` (the probe's pc is not kept).
    Debugger::Probe countWrites(uint16_t address);
    // Runs instruction by instruction to the end of the frame, and stops
    // earlier after the instruction that makes the `nthWrite`-th write to
    // `address` (0: no such stop), or before the first instruction that would
    // start at or past the CPU cycle `endCycle` (with `toCycle`).
    struct TraceLimit {
        uint32_t nthWrite = 0;
        bool toCycle = false;
        uint32_t endCycle = 0;
    };
    Debugger::Probe traceWrites(uint16_t address, const TraceLimit& limit);
    // Runs instruction by instruction to the end of the frame, asking
    // `before` ahead of each instruction (an IRQ's entry counts as one) with
    // its PC and the CPU cycle it starts at; false stops the run there.
    // Returns whether the frame ended.
    bool runInstructions(const std::function<bool(uint16_t pc, uint32_t cycle)>& before);

    // ---- runs nobody sees (whowrote's searches, run-ahead) ----
    // What such a run changes that the user could notice and a snapshot does
    // not hold: both sound buffers (a snapshot holds only the samples of the
    // frame under way), whether the machine stands inside a frame, and the
    // PPU's drawing switch. Not the picture: at a frame's end a snapshot
    // holds none of it (see saveState), so putting one back there leaves the
    // picture as the run drew it, which is what run-ahead shows.
    struct Checkpoint {
        std::vector<uint8_t> state;  // kept between uses: taking one again allocates nothing
        uint8_t sound[2][APU::samplesPerFrame] = {};
        bool midFrame = false;
        bool skipRendering = false;
    };
    void takeCheckpoint(Checkpoint& into);
    void restoreCheckpoint(const Checkpoint& from);

    // Runs `frames` whole frames from a frame's end, with the pads as they
    // are, for a picture only: no breakpoint, watchpoint or step looks at
    // them, the CPU trace does not record them, no sound is taken (the
    // samples pile up in the buffer being written), and only the last one
    // is drawn. Meant to be undone with a checkpoint.
    void runUnseen(int frames);
    // Whether runUnseen makes no samples at all (APU::soundUnheard), so that
    // the sound's state is left as nobody may use it before the checkpoint
    // is put back; off, the samples pile up as said. A setting: what the
    // CPU and the picture see is the same either way.
    bool unheardSound = true;

    // The buttons held on the pad in port 1 or 2 (bit 0 A ... bit 7 Right).
    void setPad(int port, uint8_t buttons);
    uint8_t padButtons(int port) const;

    // The snapshot format's version. Raised whenever a chip's list of fields
    // changes, since an older snapshot would be read into the wrong fields:
    // test_state_layout pins every chip's layout with the version it had.
    static constexpr uint16_t stateVersion = 2;

    // The emulated state as bytes: a tag, the format version, the CRC-32 of
    // the image, then every chip, the pads and the board. Not the image, not
    // the settings around the machine, and of the picture only the lines the
    // frame under way has drawn: a finished frame's picture is output, which
    // the caller keeps if it wants to show it again.
    std::vector<uint8_t> saveState();
    // The same into a buffer of the caller's, which keeps its capacity: for
    // callers that save often, to spare an allocation each time.
    void saveState(std::vector<uint8_t>& into);
    // Puts a saved state back. On any refusal the machine is as it was.
    StateError loadState(const uint8_t* data, size_t size);
    StateError loadState(const std::vector<uint8_t>& state) { return loadState(state.data(), state.size()); }

private:
    bool runDebugged();

    template <class Archive>
    void serializeChips(Archive& ar);
    StateError readChips(const uint8_t* data, size_t size);
};
