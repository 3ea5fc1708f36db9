#pragma once
// The emulator around the machine, without a window. It takes its input as
// actions and lines and gives its output as pictures, samples and messages,
// so the window, the headless runner and the tests all drive the same thing.
// It owns the machine and one of each of its parts: the messages (the sink
// every part says things through), the settings (speed, volume, pause,
// run-ahead), the console line, the program's debug information and symbols,
// the timeline (the rewind history and the save slots), and the debugging
// (breakpoints, steps, the report at a stop, an editor's changes, the
// detectors). What is left here uses several of them at once: the frame
// loop, opening an image, the hotkeys, cheats, the console's completion, the
// debugger's searches of the past, and the views.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cpu/Disassembler.h"
#include "debug/DebugInfo.h"
#include "debug/Detectors.h"
#include "debug/Expression.h"
#include "machine/FramesAhead.h"
#include "machine/Machine.h"
#include "session/Console.h"
#include "session/Debugging.h"
#include "session/Hotkeys.h"
#include "session/Messages.h"
#include "session/Overlay.h"
#include "session/Plot.h"
#include "session/Program.h"
#include "session/Settings.h"
#include "session/Timeline.h"
#include "session/Views.h"

// The console's commands as the documentation lists them, in the help's order.
struct CommandHelp {
    enum class Section { Console, Debugger } section;
    const char* usage;  // "speed S"
    const char* does;
};
std::vector<CommandHelp> consoleCommandHelp();
// Every word the console runs, in the table's order (completion offers them).
std::vector<std::string> consoleCommandWords();


class Session {
public:
    Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Machine machine;

    // ---- the parts, each with its own state, made with what it needs ----
    Messages messages;                     // what every part says, and the console's scrollback
    Settings settings{messages};           // speed, volume, pause, the keys held, run-ahead
    Console console{messages};             // the console line (its command table: Console.cpp)
    Program program{machine, messages};    // the debug information and symbols
    Timeline timeline{machine, messages};  // the rewind history, the save slots, replaying and landing
    // The debugger's commands and stops, an editor's changes, the detectors.
    Debugging debugging{machine, messages, settings, program, timeline,
                        {[this] { stepFrame(); }, [this] { showOwnPicture(); }}};

    uint8_t audioOut[APU::frameAudioCapacity] = {};
    int audioCount = 0;  // samples the last frame end wrote to audioOut
    bool quitRequested = false;

    // ---- start-up and cartridges ----
    static std::string statusMessage(int status, const std::string& path);
    void connectCart(Cart* c);  // takes ownership only when the cart loaded, and says which
    // The one way an image comes in (start-up, loadrom, a dropped file, the
    // editor's launch, the headless runner): the cartridge made from the
    // image put in the slot (it says so), the history emptied, and its
    // debug information loaded, the one named or else the one beside it,
    // quietly. False, with the reason in `problem` and the running
    // cartridge kept, when the image does not load; true with a `problem`
    // when only the named debug information was refused.
    bool open(std::unique_ptr<Cart> cart, const std::string& debugInfoPath, std::string& problem);
    bool open(const std::string& image, const std::string& debugInfoPath, std::string& problem);
    void setController1(ControllerType type) { machine.controller1.plug(type); }
    void start();  // power-on state the frame loop begins from
    void setPads(uint8_t port1, uint8_t port2);

    // ---- frames ----
    // One emulated frame and its end: the history, the sound into audioOut
    // (audioCount samples), the frame-skip count. `complete` is false when
    // the debugger stopped the run inside the frame.
    struct FrameEnd {
        bool complete;
        bool rendered;
    };
    FrameEnd stepFrame();
    // Whether the frame now due is drawn (at speeds of 2 and more, one in
    // every whole speed).
    bool renderNextFrame = true;
    int framesSinceRender = 0;

    // What one pass of the frame loop did: nothing (paused), one frame back
    // (rewind held), or a frame, paced at `pacing` times 60 per second.
    enum class PassKind { Idle, Rewound, Frame };
    struct Pass {
        PassKind kind;
        FrameEnd frame;
        double pacing;
    };
    bool runsFrame() const;  // the next pass runs a frame
    bool rewinding() const;  // the next pass goes a frame back
    Pass runPass();

    // ---- run-ahead: hiding the game's own input lag ----
    // With run-ahead N, each drawn frame is followed by N more that nobody
    // hears or records, run with the pads as they are; the last one's
    // picture is shown and the machine goes back to the end of the real
    // frame. A press shows up to N frames sooner, never before the game has
    // read it. The sound, the history, save states, the debugger and the
    // trace have only the real frames. While a breakpoint, watchpoint or
    // step is set it waits, so that what a stop shows is the machine's own
    // frame.
    FramesAhead framesAhead;  // the frames run ahead of the real one
    bool runsAhead() const;
    void commandRunAhead(int frames);
    void toggleRunAhead();

    // ---- hotkeys and commands ----
    // The actions of the hotkeys that belong to the session; false for the
    // window's own (console, rebinding, fullscreen).
    bool perform(Action action);
    void showHelp();
    void parseCommand(const std::string& line);
    // What the console could take for a word that begins with `prefix`: a
    // command's word (the line's first word), or else a name of the debug
    // information, assembler or C; sorted, each once.
    std::vector<std::string> completions(const std::string& prefix, bool firstWord) const;
    void commandLoadROM(const std::string& path);
    void addCheat(uint16_t address, uint8_t value);
    void addGameGenieCheat(const std::string& code);
    static int gGCharToHex(char c);

    void commandTogglePause();
    void commandQuit() { quitRequested = true; }
    void randomizeMemory(int count);
    void commandToggleKill();

    // ---- going back in time: the save-state slots and the rewind history
    // are the timeline's; rewinding is the session's, which runs ahead ----
    void commandRewind(long frames);  // the console's rewind
    int rewindFrames(int frames);     // goes back up to `frames`; returns how many it went

    // ---- the debugger's searches of the past: whowrote, goto, step back ----
    // (WhoWrote.cpp, Reverse.cpp) The console's commands that go into the
    // timeline; the rest of the debugger is the `debugging` part.
    void commandStepBack();
    void commandWhoWrote(uint16_t address);
    void commandGoto();

    // The write the last whowrote found, for goto.
    struct FoundWrite {
        bool found = false;
        uint64_t rewrites = 0;     // historyRewrites when it was found
        uint64_t startSerial = 0;  // the snapshot its frame started from
        uint16_t address = 0;
        uint32_t nth = 0;          // which write to the address in that frame it was
    };
    FoundWrite foundWrite;

    // ---- the past of the picture memory and the board, and of conditions ----
    // (PictureWrites.cpp, When.cpp) `whowrote ppu:ADDR`, `whowrote oam:N`,
    // `whowrote board:prg|chr|mirroring|irq`: the last instruction that wrote
    // it, searched as whowrote searches; `when [first] COND`: the last (first)
    // instruction at which COND became true. `goto` lands at what they found.
    void commandWhoWrotePicture(const std::string& target);
    void commandWhen(const std::string& condition, bool first);
    // The same searches for `count` cells from `first` on (a tile's 16
    // pattern bytes, an OAM entry's 4): the last write to any of them. For
    // an OAM DMA, the write to the RAM byte it copied into OAM byte
    // `follow` is searched too. False when nothing was found.
    bool whoWrotePpu(uint16_t first, int count);
    bool whoWroteOam(uint8_t first, int count, uint8_t follow);

    // ---- what drew a pixel of the picture (PixelQuery.cpp) ----
    // The line is replayed from the history and looked at when the PPU
    // finished it, as the picture was drawn: the frame under way for the
    // lines it has drawn, else the last frame that ended (the machine's
    // own picture, not a frame run ahead).
    struct PixelSource {
        enum class Layer { Backdrop, Background, Sprite } layer = Layer::Backdrop;
        int x = 0, y = 0;
        uint16_t nametable = 0;       // background: the tile's byte, by the PPU's address
        uint16_t attribute = 0;       // and its attribute byte
        int slot = -1;                // sprite: its OAM slot
        uint8_t pattern = 0;          // the tile number
        uint16_t patternAddress = 0;  // the tile's first byte in pattern memory
        int palette = 0;              // 0-7, 4-7 the sprites'
        uint16_t cell = 0x3F00;       // the palette cell the pixel shows
        size_t framesBack = 0;        // the frame's snapshot, frames back
    };
    std::optional<PixelSource> pixelSource(int x, int y, std::string& problem);
    // `pixel X Y`: says what drew it, then who wrote that (the nametable
    // byte, the sprite's OAM entry, the backdrop's cell); goto lands there.
    void commandPixel(const std::string& x, const std::string& y);
    // A click at (x, y) of `view` as drawn: who wrote what lies there (a
    // nametable byte, an OAM entry, a palette cell, a pattern's bytes).
    // False when nothing there can be asked about.
    bool whoWroteInView(View view, int x, int y);
    // `timeline [N]` (FrameTimeline.cpp): the frame that ended N frames back
    // (0: the one on screen), replayed, as text.
    void commandTimeline(const std::string& back);
    // The same frame as a picture of its 262 lines by 341 dots, a mark at
    // each event; false, with the reason, when there is no such frame.
    bool drawFrameTimeline(uint32_t back, ViewPicture& out, std::string& problem);
    struct FrameRecord;
    // A point of the past found by those, for goto: the instruction starting
    // at `cycle` in the frame begun from snapshot startSerial, landed before
    // it (when) or just after it (whowrote).
    struct FoundPoint {
        bool found = false;
        uint64_t rewrites = 0;
        uint64_t startSerial = 0;
        uint32_t cycle = 0;
        uint16_t pc = 0;
        bool after = false;
    };
    FoundPoint foundPoint;
    bool gotoFoundPoint();  // false when there is none to go to

    // ---- the profile by routine over the history (see Profiler) ----
    // `profile N` replays the last N frames of the history with the pads
    // they had and says the routines that took the most CPU cycles; the
    // machine is left as it was.
    static constexpr int profileLines = 10;
    void commandProfile(uint32_t frames);

    // ---- running backwards (the rewind history, instruction by instruction) ----
    // False when the history holds no such instruction; the machine is then
    // as it was. Both leave the game paused where they land.
    bool stepBack();         // to the instruction before the one the machine stands at
    // By source line: to the last instruction of the line before this one at
    // this depth (what ran in a routine it called is passed over, so from
    // after a JSR it lands on the JSR's line).
    bool stepBackLine();
    bool reverseContinue();  // to the last breakpoint hit (its condition holding) before now

    // ---- the picture-memory views and the plot ----
    // What a window of views shows (the window draws it with drawOpenView
    // after each shown frame, and while paused); the headless runner writes
    // views as PNG files. Nothing here runs unless a view is drawn.
    View openView = View::None;
    ViewOptions viewOptions;
    void commandView(View view);
    void cycleViewPalette() { viewOptions.patternPalette = (viewOptions.patternPalette + 1) % viewPaletteCount; }
    // `view` into `out` as it stands now: the four views from the machine,
    // the plot from `plot` at plotDefaultWidth x plotDefaultHeight, the
    // timeline as followTimeline last replayed it. False (and `out`
    // untouched) for View::None, and for the timeline before followTimeline.
    bool drawView(View view, ViewPicture& out) const;
    bool drawOpenView(ViewPicture& out) const { return drawView(openView, out); }
    // What lies under (x, y) of `view` drawn as drawView draws it.
    std::string describeView(View view, int x, int y) const;
    // The timeline view: the frame on screen (the last that ended), replayed
    // once for each frame recorded while the view is open, never while the
    // game stands still, and kept with its events for describeView.
    void followTimeline();
    std::shared_ptr<FrameRecord> timelineRecord;  // null: none replayed yet
    ViewPicture timelinePicture;
    std::string timelineProblem;  // why there is no timeline to show
    uint64_t timelineSerial = 0, timelineRewrites = 0;

    // The last `plot ADDR`. collectPlot reads it from the history, leaving
    // the machine as it was, and says nothing; commandPlot keeps it here and
    // opens the plot view. gotoPlottedFrame goes back to the frame at index
    // (plotFrameAt gives it from a column), paused, as a rewind does.
    // followPlot brings an open plot up to the frames recorded since,
    // collecting those alone (collectPlot's `newest` frames), or all again
    // after the past was rewritten.
    PlotData plot;
    PlotData collectPlot(uint16_t address, size_t newest = SIZE_MAX);
    void followPlot();
    void commandPlot(uint16_t address);
    bool gotoPlottedFrame(size_t index);

private:
    using PastFrame = Timeline::PastFrame;
    using PastInstruction = Timeline::PastInstruction;
    using PastReplay = Timeline::PastReplay;
    // Paused where `target` is, as the debugger stands at a stop for `reason`.
    void landAt(const PastInstruction& target, Debugger::Stop reason);

    // The last write in `frames` (newest first) for which `match` holds,
    // asked at every CPU write before it takes effect: the instruction that
    // made it, where it starts, and the value `match` left in `shown`.
    struct PastWrite {
        PastFrame frame;
        uint16_t pc;
        uint32_t cycle;
        uint8_t value;
    };
    using WriteMatch = std::function<bool(uint16_t address, uint8_t value, uint8_t& shown)>;
    std::optional<PastWrite> lastWriteInPast(const std::vector<PastFrame>& frames, const WriteMatch& match);
    // The same for an instruction after which `facet` of the machine differs
    // from what it was before it.
    std::optional<PastWrite> lastChangeInPast(const std::function<void(std::vector<int64_t>&)>& facet);
    bool recordFrameTimeline(uint32_t back, FrameRecord& record, std::string& problem);
    static void paintFrameTimeline(const FrameRecord& record, ViewPicture& out);
    std::string describeTimelineAt(int x, int y) const;
    void sayPastWrite(const std::string& what, const PastWrite& write, const std::string& detail);
    bool canSearchPast();  // with a history and a cartridge; forgets what was found

    void showAhead();                 // runs ahead of the frame's end and comes back
    // The picture on screen was drawn by a frame run ahead. At a stop it is
    // replaced by the machine's own (showOwnPicture): the last frame that
    // ended, replayed from the timeline (without one, drawn and kept in
    // ownPicture), under the lines the frame under way has drawn.
    bool pictureAhead = false;
    std::vector<uint32_t> ownPicture;
    void showOwnPicture();
};
