#pragma once
// The emulator around the machine, without a window: the settings (speed,
// volume, pause), the messages, the console with its commands, cheats, the
// save slots, the rewind history, the debugger's commands. It takes its
// input as actions and lines and gives its output as pictures, samples and
// messages, so the window, the headless runner and the tests all drive the
// same thing.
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
#include "machine/History.h"
#include "machine/Machine.h"
#include "session/Clock.h"
#include "session/Hotkeys.h"
#include "session/Message.h"
#include "session/Overlay.h"
#include "session/Plot.h"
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

    double speed = 1.0;
    double savedSpeed = 1.0;
    bool paused = false;
    bool frameAdvance = false;
    double volume = 0.5;
    uint8_t audioOut[APU::frameAudioCapacity] = {};
    int audioCount = 0;  // samples the last frame end wrote to audioOut
    bool fastForwardHeld = false;
    bool rewindHeld = false;  // the game runs backwards, a frame each pass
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
    static constexpr int maxRunAhead = 4;
    int runAhead = 0;      // frames shown ahead (0: off)
    int lastRunAhead = 1;  // what the hotkey turns back on
    FramesAhead framesAhead;  // the frames run ahead of the real one
    bool runsAhead() const;
    void commandRunAhead(int frames);
    void toggleRunAhead();

    // ---- messages ----
    std::vector<Message> messages;
    Clock* clock = &Clock::steady();
    std::function<void(const Message&)> onMessage;  // each message as it is added
    void addMessage(const std::string& text, uint32_t color, int duration);
    void updateMessages();
    void dismissMessage(unsigned long long index);
    void dismissMessage();  // the first that stays until dismissed: the prompt
    void updatePromptMessage(const std::string& text);

    // Every message and every line run, as the console's panel shows them.
    overlay::Scrollback scrollback;

    // ---- the console line ----
    // The window feeds it keys and text while it is open; Return leaves the
    // typed line in commandInput for parseCommand.
    bool commandMode = false;
    std::string commandInput;
    std::string commandPrompt;
    void openConsole(const std::string& prompt);
    void typeText(const std::string& text);
    void eraseLastByte();
    void closeConsole(bool keepLine);  // Return keeps the line, Escape empties it
    void refreshPrompt();

    // ---- hotkeys and commands ----
    // The actions of the hotkeys that belong to the session; false for the
    // window's own (console, rebinding, fullscreen).
    bool perform(Action action);
    void fastForwardPressed();
    void fastForwardKey(bool down);  // the key's state at the end of an event pass
    void showHelp();
    void parseCommand(const std::string& line);
    void commandLoadROM(const std::string& path);
    void addCheat(uint16_t address, uint8_t value);
    void addGameGenieCheat(const std::string& code);
    static int gGCharToHex(char c);

    void commandTogglePause();
    void commandFrameAdvance();
    void commandSpeedUp(double factor);
    void commandSlowDown(double factor);
    void commandSetSpeed(double value);
    void commandVolumeUp(double factor);
    void commandVolumeDown(double factor);
    void commandSetVolume(double value);
    void commandQuit() { quitRequested = true; }
    void randomizeMemory(int count);
    void commandToggleKill();

    // ---- going back in time: save-state slots and the rewind history ----
    // Everything lives in memory for the run only.
    static constexpr int stateSlots = 10;
    struct SavedState {
        std::vector<uint8_t> machine;   // empty: nothing saved
        std::vector<uint32_t> picture;  // the frame on screen when it was saved
        Debugger::CallStack calls;      // the debugger's, which the snapshot does not hold
    };
    SavedState slots[stateSlots];
    int currentSlot = 0;
    // The timeline: a record of every emulated frame (its snapshot and what
    // it took from outside), and what the frame under way has taken so far
    // (the machine notes into it). Every going back replays from these.
    History history;
    Inputs frameInputs;
    int rewindSeconds = 60;

    void commandSaveState(int slot);
    void commandLoadState(int slot);
    void commandSelectSlot(int slot);
    void commandStepSlot(int delta);  // F6 / F8: the previous / next slot, wrapping
    void commandRewind(long frames);  // the console's rewind
    void commandSetRewindSeconds(long seconds);
    int rewindFrames(int frames);     // goes back up to `frames`; returns how many it went
    int rewindableFrames() const;     // how far back a picture can be shown
    bool rewindIsOn();                // false, and it says so, with rewindbuf 0
    void recordFrame();
    // Replays the last `frames` recorded frames from the timeline, oldest
    // first, each drawn and with its sound taken, calling `frameEnd` at each
    // one's end with how many frames before the newest it is (0: the
    // newest). Stops at a jump or the oldest snapshot; the machine is put
    // back as it was. Returns how many frames it replayed.
    int replayLastFrames(int frames, const std::function<void(int back)>& frameEnd);

    // ---- the debugger: breakpoints, watchpoints, steps, whowrote ----
    // The tables are the machine's `debugger`; these are the console's
    // commands around it.
    std::function<void(const std::string& registers)> onBreak;  // a breakpoint or watchpoint paused the run
    void commandBreak(uint16_t address, const std::string& condition = "");
    std::string breakpointText(uint16_t address) const;
    void commandRemoveBreak(uint16_t address);
    void commandEnableBreak(uint16_t address, bool enabled);
    void commandWatch(uint16_t address, uint8_t access);  // Debugger::watchRead / watchWrite / both
    void commandRemoveWatch(uint16_t address);
    void commandListBreaks();
    void commandStep(uint32_t count);
    // The steps the console and the editor share (the debugger runs them):
    // into, over a call, out of the routine, by instruction or by source
    // line. The run goes on in the frame loop until the debugger stops it.
    void requestStep(Debugger::StepKind kind, bool byLine);
    // The console's: by instruction, run here for up to maxStepFrames
    // frames, then left to the frame loop; the position is shown at the stop.
    void commandStepOver();
    void commandStepOut();
    void commandStepBack();
    static constexpr int maxStepFrames = 120;
    void commandRegisters();
    void commandDisassemble(uint16_t address, int lines);
    void commandDump(uint16_t address, int length);
    void commandWhoWrote(uint16_t address);
    void commandGoto();
    void reportStop();  // after the debugger stopped a run: pauses, and says where and why
    // Where the machine stands, then where each caller stands (the debugger's
    // call stack, followed from the stack page when no run followed it).
    std::vector<uint16_t> callers();
    void showPosition();  // the registers and the next instruction
    static constexpr uint32_t maxSteps = 1000000;
    static constexpr int maxDisassemblyLines = 24;
    static constexpr int maxDumpBytes = 128;

    // The frames recorded so far (a snapshot's serial number is its place in
    // this count) and the times the history's past was rewritten: going back
    // drops frames that then never happened, another image empties it. A
    // write found in the history stays reachable while its frame is stored
    // and that past was not rewritten.
    uint64_t framesRecorded = 0;
    uint64_t historyRewrites = 0;
    void dropNewestFrames(size_t n);  // the frames after the one gone back to
    void clearHistory();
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

    // ---- the program's debug information (ld65 --dbgfile) ----
    // Found beside the image (game.dbg for game.nes) when it is loaded, or
    // named with --dbg; refused with the line at fault when it is malformed or
    // does not match the image, and the session goes on without it.
    std::unique_ptr<DebugInfo> debugInfo;
    std::string debugInfoFolder;  // relative source paths are taken from here
    std::string sourceRoot;       // or from here, where the build ran (an editor's launch cwd)
    static std::string debugInfoBeside(const std::string& image);
    bool loadDebugInfo(const std::string& path, bool quietly = false);
    void findDebugInfo();  // the one beside the loaded image, if there is one, quietly
    std::optional<uint32_t> prgOffsetOf(uint16_t address) const;
    std::string sourcePath(int file) const;                           // as the editor opens it
    std::optional<std::string> sourceLineAt(uint16_t address) const;  // "demo.s:210"
    std::string routineName(uint16_t address) const;                  // "move_ship+4", or ""
    std::string where(uint16_t address) const;                        // " in move_ship+4", or ""
    std::string labelAt(uint16_t address) const;
    std::optional<uint16_t> symbolAddress(const std::string& name, std::string& problem) const;
    std::vector<std::pair<std::string, uint16_t>> symbolList() const;  // the labels, by name
    std::string symbolValue(uint16_t address) const;                   // its byte where that reads freely
    Disassembler disassembler() const;                                 // naming what it can
    std::optional<std::string> evaluateExpression(const std::string& text, std::string& problem) const;
    // Sources and C (CSource.cpp): a file of the debug info where it exists
    // ("" where it is found nowhere), whether an address has a line whose
    // source exists, the C function an address is in, its parameters,
    // locals and file-level data as they stand at pc, and a step back to
    // the previous line with source.
    std::string resolveSource(int file) const;
    bool hasSource(uint16_t address) const;
    int instructionLength(const DebugInfo::CodeAddress& at) const;  // 0: not known
    std::optional<std::string> cFunctionName(uint16_t address) const;
    struct CVariable {
        std::string name;
        std::string value;
        std::optional<uint16_t> address;  // where it is in memory, when it is
        uint32_t size = 0;
        bool parameter = false;
        bool isStatic = false;
    };
    std::vector<CVariable> cLocalsAt(uint16_t pc) const;
    mutable std::vector<std::optional<std::string>> resolvedSources;  // by file, once looked for

    // Breakpoints' conditions and hit counts, the console's and an editor's,
    // compiled for the debugger (machine.debugger holds every breakpoint).
    // An empty text is no condition: null, and no problem.
    bool checkCondition(const std::string& text, std::string& problem) const;
    std::shared_ptr<const Debugger::Condition> compileCondition(const std::string& text, std::string& problem) const;
    static std::optional<Debugger::HitRule> parseHitRule(const std::string& text, std::string& problem);
    // A logpoint's message: text with {expression} parts, each evaluated when
    // the logpoint is hit as evaluateExpression does (a symbol alone shows as
    // a hover shows it), and said through onLog. Null with the reason for a
    // "{" without its "}" or a part that does not read.
    std::shared_ptr<const Debugger::Log> compileLog(const std::string& message, std::string& problem);
    std::function<void(const std::string& text)> onLog;
    // Whether a breakpoint at pc would stop the run there now, its
    // condition asked: for the searches of the past, which count no hit
    // whatever countHit says (the run's own counting is the debugger's).
    bool breakpointStops(uint16_t pc, bool countHit);
    // Every stop of the debugger, as it is reported (an editor is told).
    std::function<void(const Debugger::Hit& hit)> onStop;

    // ---- an editor's changes and questions (Editing.cpp) ----
    // A variable as the editor's scopes list it: a register (A X Y SP P PC)
    // or a flag (N V D I Z C), set directly and only while paused; a
    // symbol's byte, or a C variable's bytes, written through the bus as
    // setmem writes (Machine::poke, so the timeline has it), and only in
    // RAM or the cartridge's RAM. The value is a number of the one grammar
    // (debug/Number.h) within the variable's range. False with the reason.
    enum class VariableKind { Register, Flag, Symbol, CLocal };
    bool setVariable(VariableKind kind, const std::string& name, const std::string& value, std::string& problem);
    // The same for what an expression names: a C local (before a register
    // of the same name, as evaluate reads it), a register, a flag, [ADDR]
    // (one byte anywhere the CPU writes), or a symbol.
    bool assign(const std::string& target, const std::string& value, std::string& problem);
    // What the console could take for a word that begins with `prefix`: a
    // command's word (the line's first word), or else a name of the debug
    // information, assembler or C; sorted, each once.
    std::vector<std::string> completions(const std::string& prefix, bool firstWord) const;
    // Where the next statement may be set: the code addresses of a source
    // line (as a breakpoint binds it) inside the routine the machine stands
    // in, mapped in now. None, with the reason, otherwise.
    std::vector<uint16_t> gotoTargets(int file, int64_t line, std::string& problem) const;
    // PC moved to such an address, while paused; false with the reason.
    bool gotoAddress(uint16_t address, std::string& problem);

    // ---- hardware-misuse detectors (see Detectors) ----
    // The console's `detect` and `findings`; the headless runner's --detect.
    // Each new finding is said as a message, unless onFinding was set first.
    Detectors detectors{machine};
    void commandDetect(const std::string& names, bool on);
    void commandListDetectors();
    void commandFindings();
    Detectors::Place placeOf(uint16_t pc) const;  // the instruction, its routine and source line
    // The editor's exception filters: the detectors named are on, and each
    // of their findings (a repeat too) stops the run as a breakpoint does,
    // after the instruction at fault (Debugger::Stop::Exception), with
    // exceptionFound saying what was found. A detector turned on only for
    // this is turned off again when it is no longer named.
    void stopOnFindings(const std::vector<Detectors::Kind>& kinds);
    std::string exceptionFound;
    std::array<bool, Detectors::kindCount> stopsOnFinding{};
    std::array<bool, Detectors::kindCount> onForStops{};

    // ---- the profile by routine over the history (see Profiler) ----
    // `profile N` replays the last N frames of the history with the pads
    // they had and says the routines that took the most CPU cycles; the
    // machine is left as it was.
    static constexpr int profileLines = 10;
    void commandProfile(uint32_t frames);
    // The .proc (or label) the debug information puts the address in, ""
    // for none: a routine of the profile.
    std::string profileRoutine(uint16_t address) const;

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
    Expression::Symbols conditionSymbols() const;

    // ---- the timeline's two primitives (Timeline.cpp) ----
    // A frame of the past is named by the snapshot it began from, counted
    // back from the newest: frame s took the inputs of record s - 1, and
    // frame 0, the frame under way (while the machine stands inside it),
    // those in frameInputs, up to now.
    struct PastFrame {
        size_t start;   // the snapshot (frames back) it began from
        bool partial;   // the frame under way: up to `end` only
        uint32_t end;
    };
    struct PastInstruction {
        PastFrame frame;
        uint16_t pc;
        uint32_t cycle;  // the CPU cycle it starts at
    };
    // The frames that can be replayed, newest first: the frame under way
    // (when stopped inside one), then the recorded frames back to the
    // oldest snapshot or to a jump.
    std::vector<PastFrame> pastFrames() const;
    // The first primitive, replaying: PastReplay::run replays one frame of
    // the past from its snapshot, with the cheats of its start and its
    // inputs at their cycles, looked at through a Machine::Watch (the frame
    // under way stops where the machine stood). Everything a replay changes
    // is put back when the PastReplay ends (the machine, its sound,
    // midFrame, the cheats), unless it is kept: a landing.
    class PastReplay;
    // Landing: the machine brought into frame `start` where `stop` stops
    // its replay (without a stop: to the frame's end), drawn, the lines
    // below the landing point from the frame before. The frames after it
    // are dropped, frameInputs holds what it took up to there, and the
    // cheats are the user's again (noted as inputs of that moment).
    bool landIn(size_t start, const Machine::Watch& stop, bool picture = true);
    std::optional<PastInstruction> lastInPast(const std::function<bool(uint16_t pc)>& wanted);
    void landAt(const PastInstruction& target, Debugger::Stop reason);
    void putCheats(const std::unordered_map<uint16_t, uint8_t>& cheats, bool noted);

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
    uint64_t serialOfFrame(size_t back) const { return framesRecorded - 1 - back; }
    long framesAgoOf(const PastFrame& frame) const {
        return static_cast<long>(frame.start) - (machine.midFrame ? 0 : 1);
    }

    std::vector<uint8_t> frameState;  // reused by every recorded frame
    void showAhead();                 // runs ahead of the frame's end and comes back
    // The picture on screen was drawn by a frame run ahead. At a stop it is
    // replaced by the machine's own (showOwnPicture): the last frame that
    // ended, replayed from the timeline (without one, drawn and kept in
    // ownPicture), under the lines the frame under way has drawn.
    bool pictureAhead = false;
    std::vector<uint32_t> ownPicture;
    void showOwnPicture();
};
