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
#include "machine/RunObserver.h"
#include "machine/Input.h"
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

    // ---- what comes in from outside ----
    // Every change from outside the program goes through these, and each is
    // noted in `inputLog` (when one is set) with the cycle it came in at, so
    // that the frame can be replayed as it ran. setPad notes only a change.
    Inputs* inputLog = nullptr;
    void setPad(int port, uint8_t buttons);  // bit 0 A ... bit 7 Right
    void poke(uint16_t address, uint8_t value);  // a CPU write from outside the program
    // A register set from outside while the CPU stands between instructions
    // (an editor's setVariable or goto), noted as poke is, so a replay of
    // the frame sets it again.
    void setRegister(Input::Register which, uint16_t value);
    void setCheat(uint16_t address, uint8_t value);
    bool removeCheat(uint16_t address);  // true when there was one
    void clearCheats();
    void setJammed(bool jammed);  // the kill switch
    void pressReset();            // reset(), noted
    void pressPowerOn();          // fullReset(), noted
    // Does what an input did, noting nothing: a replay's way of taking it.
    void apply(const Input& input);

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
    // While the debugger is armed it runs instruction by instruction (with
    // breakpoints alone, from one to the next: see runToBreakpoint) and may
    // stop inside the frame (complete is false, no sound is taken, and the
    // debugger says why); the next call goes on to the same frame's end.
    Frame stepFrame(bool render = true, bool takeSound = true);
    // True after a run stopped inside a frame, until a frame ends or a
    // snapshot is loaded.
    bool midFrame = false;

    // ---- replaying the past (the rewind history, whowrote, goto) ----
    // A replay looks at no breakpoint or watchpoint and notes no input.
    //
    // What a replay of a recorded frame looks at.
    struct Watch {
        // Asked ahead of each instruction (an IRQ's entry counts as one) with
        // its PC and the CPU cycle it starts at; false stops the run there.
        // Without it, and once the frame's last input is taken, the frame
        // runs the plain loop, the cost of a frame without its picture.
        std::function<bool(uint16_t pc, uint32_t cycle)> before;
        bool probe = false;         // count the writes to probeAddress
        uint16_t probeAddress = 0;
        uint32_t stopAtWrite = 0;   // stop after the instruction making this write (0: none)
        bool draw = false;
        bool takeSound = false;
        // Keep skipping the game's waiting loops while `before` is asked: a
        // skipped pass repeats the pass before it exactly, registers and
        // memory, so a watch that asks only what they hold (not the cycle)
        // sees every change there is, at one boundary in place of many.
        bool skipWaits = false;
    };
    struct Replayed {
        bool ended = false;     // the frame ended (else the watch stopped it)
        Debugger::Probe probe;  // the writes seen, with watch.probe
    };
    // Runs the frame the machine stands in (at its start, from a snapshot,
    // or inside it) to its end or to the watch's stop, taking `inputs` at the
    // cycles they came in (those due already at once).
    Replayed replay(const Inputs& inputs, const Watch& watch);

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
        Debugger::CallStack calls;  // the debugger's, which no snapshot holds
    };
    void takeCheckpoint(Checkpoint& into);
    void restoreCheckpoint(const Checkpoint& from);
    // Whether a checkpoint is put back without first copying the machine to
    // fall back on: it holds the machine's own state of the same image, which
    // loads whole. Run-ahead puts one back two or three times a frame. A
    // setting: the machine afterwards is the same either way.
    bool restoresUnguarded = true;

    // Runs `frames` whole frames from a frame's end, with the pads as they
    // are, for a picture only: no breakpoint, watchpoint or step looks at
    // them, the CPU trace does not record them, no sound is taken (the
    // samples pile up in the buffer being written), and only the last one
    // is drawn. Meant to be undone with a checkpoint.
    void runUnseen(int frames);
    // One frame from a frame's end as stepFrame runs it when nothing
    // watches, sound and all, but unknown to the debugger and the trace: a
    // frame run ahead that a real frame may take over (see FramesAhead).
    void runFrameAhead(bool render, bool takeSound);
    // Whether runUnseen makes no samples at all (APU::soundUnheard), so that
    // the sound's state is left as nobody may use it before the checkpoint
    // is put back; off, the samples pile up as said. A setting: what the
    // CPU and the picture see is the same either way.
    bool unheardSound = true;

    // While breakpoints are all that is set (no watchpoint, step or
    // observer), the frame loop runs between them (see runToBreakpoint);
    // with this off, such a run goes instruction by instruction. A setting:
    // the stops, the call stack and the frames are the same either way.
    bool spansToBreakpoints = true;

    // Watchers of the frames run by stepFrame (see RunObserver); with none,
    // the frame runs the fast way. The machine does not own them.
    void observe(RunObserver* observer);
    void stopObserving(RunObserver* observer);
    bool observed() const { return !observers.empty(); }

    // The CPU cycles since power-on, all 64 bits of them: the CPU itself
    // counts in 32 bits, which wrap after some 40 minutes of play. Kept up
    // at every frame's end and every stop.
    uint64_t cycleCount() const;

    // The buttons held on the pad in port 1 or 2 (bit 0 A ... bit 7 Right).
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
    void take(Input input);
    bool runDebugged();
    bool runToBreakpoint();
    void noteCycles();
    uint64_t cycleBase = 0;   // the count's bits above the CPU's 32, as a number of cycles
    uint32_t cyclesSeen = 0;  // the CPU's count when last noted

    // Hands every access to the debugger (which ignores what it does not
    // watch) and to each observer, while observers are attached.
    struct AccessFanOut : AccessWatcher {
        Machine* machine = nullptr;
        void busRead(uint16_t address, uint8_t value) override;
        void busWrite(uint16_t address, uint8_t value) override;
    };
    std::vector<RunObserver*> observers;
    AccessFanOut fanOut;

    template <class Archive>
    void serializeChips(Archive& ar);
    StateError readChips(const uint8_t* data, size_t size);
    StateError load(const uint8_t* data, size_t size, bool guarded);
};
