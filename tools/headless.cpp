// quilmox-headless: runs a cartridge through the same session as the
// windowed program, without a window or an audio device, and reports what it
// saw. Used by tests, the conformance runner, benchmarks and scripted
// sessions. It runs the session rather than a bare Machine because --command
// lines are console lines, which the session's console reads, and their
// messages are the session's.

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Png.h"
#include "Wav.h"
#include "session/Session.h"

namespace {

const char* const usage =
    "usage: quilmox-headless [options] IMAGE\n"
    "  --frames N            frames to run (default 60)\n"
    "  --hold BUTTONS@A-B    hold pad buttons (A,B,SELECT,START,UP,DOWN,LEFT,RIGHT) from frame A to B inclusive; repeatable\n"
    "  --png FILE            write the last frame as PNG\n"
    "  --png-crop X,Y,SIZE,OUT  with --png: write only the SIZExSIZE square at X,Y, scaled to OUTxOUT (nearest neighbour)\n"
    "  --wav FILE            write the sound of the whole run as WAV (44100 Hz, 8-bit unsigned mono)\n"
    "  --command \"LINE@N\"    pass a console line at the end of frame N (0: before the first frame); repeatable;\n"
    "                        a breakpoint or watchpoint that pauses the run stops it (break: REGISTERS)\n"
    "  --trace               write the CPU trace to cpu.log in the working directory\n"
    "  --dbg FILE            ld65's debug information for the image (default: IMAGE.dbg when it is there)\n"
    "  --start ADDR          after reset, set PC to ADDR (hexadecimal)\n"
    "  --no-sound            leave the APU unclocked (to measure what sound costs)\n"
    "  --no-idle-skip        run every pass of the game's waiting loops (the output is the same)\n"
    "  --rewind-check N      after the run, replay the last N frames from the rewind history with\n"
    "                        what they took from outside and compare pictures and sound\n"
    "                        (rewind_check: ok N, or: differs at frame F)\n"
    "  --rss-every N         print the resident memory every N frames (rss_kb: FRAME KB)\n"
    "  --png-view NAME FILE  write a view at the end of the run as PNG; repeatable. NAME: nametables,\n"
    "                        patterns (patterns:P draws them in palette P, 0-7), palettes, sprites,\n"
    "                        plot:ADDR (the byte at ADDR over the rewind history),\n"
    "                        timeline or timeline:N (the frame on screen or N frames back, replayed)\n"
    "  --draw-views          draw all four views after every frame (to measure what they cost)\n"
    "  --latency BUTTONS@N   press pad buttons from frame N to the end and report the frames from the press\n"
    "                        to the first picture that differs from frame N-1's (latency: F frames)\n";

struct Hold {
    uint8_t buttons;
    long first, last;
};

struct Command {
    std::string line;
    long frame;
};

// A square of the frame, scaled up or down to an out x out picture.
struct Crop {
    long x = 0, y = 0, size = 0, out = 0;
};

// A view to write at the end of the run.
struct ViewFile {
    View view = View::None;
    int palette = 0;        // patterns
    uint16_t address = 0;   // plot
    bool timeline = false;  // the frame that ended `back` frames ago, replayed
    long back = 0;
    std::string file;
};

struct Options {
    long frames = 60;
    std::vector<Hold> holds;
    std::vector<Command> commands;
    std::string png, wav, image, debugInfo;
    Crop crop;  // size 0: the whole frame
    bool trace = false;
    bool noSound = false;
    bool noIdleSkip = false;
    long rewindCheck = 0;
    long rssEvery = 0;
    long start = -1;
    std::vector<ViewFile> views;
    bool drawViews = false;
    long latencyFrame = 0;  // 0: no latency measurement
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "quilmox-headless: %s\n%s", why.c_str(), usage);
    std::exit(2);
}

long parseNumber(const std::string& text, int base, long min, long max, const char* what) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < min || value > max)
        fail(std::string("bad ") + what + ": " + text);
    return value;
}

uint8_t parseButtons(const std::string& list) {
    // Bit order of the pad's shift register.
    static const char* const names[8] = {"A", "B", "SELECT", "START", "UP", "DOWN", "LEFT", "RIGHT"};
    uint8_t mask = 0;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        int bit = -1;
        for (int i = 0; i < 8; ++i)
            if (name == names[i]) bit = i;
        if (bit < 0) fail("unknown button: " + name);
        mask |= static_cast<uint8_t>(1 << bit);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return mask;
}

Crop parseCrop(const std::string& text) {
    long fields[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = i < 3 ? text.find(',', pos) : text.size();
        if (comma == std::string::npos) fail("bad --png-crop: " + text);
        fields[i] = parseNumber(text.substr(pos, comma - pos), 10, 0, 4096, "--png-crop number");
        pos = comma + 1;
    }
    Crop c{fields[0], fields[1], fields[2], fields[3]};
    if (c.size < 1 || c.out < 1) fail("empty --png-crop square: " + text);
    if (c.x + c.size > screenWidth || c.y + c.size > screenHeight)
        fail("--png-crop square outside the frame: " + text);
    return c;
}

// Nearest neighbour: each output pixel takes the frame pixel it falls on, so
// at a whole scale factor the console's pixels stay sharp squares.
std::vector<uint32_t> cropFrame(const uint32_t* frame, const Crop& c) {
    std::vector<uint32_t> pixels(static_cast<size_t>(c.out * c.out));
    for (long y = 0; y < c.out; ++y)
        for (long x = 0; x < c.out; ++x)
            pixels[y * c.out + x] = frame[(c.y + y * c.size / c.out) * screenWidth + c.x + x * c.size / c.out];
    return pixels;
}

ViewFile parseView(const std::string& name, const std::string& file) {
    ViewFile v;
    v.file = file;
    const size_t colon = name.find(':');
    const std::string word = name.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : name.substr(colon + 1);
    if (word == "plot" && colon != std::string::npos) {
        v.view = View::Plot;
        v.address = static_cast<uint16_t>(parseNumber(argument, 0, 0, 0xFFFF, "plot address"));
        return v;
    }
    if (word == "timeline") {
        v.timeline = true;
        if (colon != std::string::npos) v.back = parseNumber(argument, 10, 0, 100000, "frames back");
        return v;
    }
    if (word == "patterns" && colon != std::string::npos) {
        v.view = View::Patterns;
        v.palette = static_cast<int>(parseNumber(argument, 10, 0, viewPaletteCount - 1, "pattern palette"));
        return v;
    }
    if (colon != std::string::npos || !viewNamed(word, v.view) || v.view == View::None) fail("unknown view: " + name);
    return v;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--frames") {
            o.frames = parseNumber(value(), 10, 0, 100000000, "frame count");
        } else if (arg == "--hold") {
            std::string v = value();
            size_t at = v.rfind('@'), dash = v.find('-', at == std::string::npos ? 0 : at);
            if (at == std::string::npos || dash == std::string::npos) fail("bad --hold: " + v);
            o.holds.push_back({parseButtons(v.substr(0, at)),
                               parseNumber(v.substr(at + 1, dash - at - 1), 10, 0, 100000000, "frame"),
                               parseNumber(v.substr(dash + 1), 10, 0, 100000000, "frame")});
        } else if (arg == "--command") {
            std::string v = value();
            size_t at = v.rfind('@');
            if (at == std::string::npos) fail("bad --command: " + v);
            o.commands.push_back({v.substr(0, at), parseNumber(v.substr(at + 1), 10, 0, 100000000, "frame")});
        } else if (arg == "--png") {
            o.png = value();
        } else if (arg == "--png-crop") {
            o.crop = parseCrop(value());
        } else if (arg == "--wav") {
            o.wav = value();
        } else if (arg == "--rss-every") {
            o.rssEvery = parseNumber(value(), 10, 1, 100000000, "frame count");
        } else if (arg == "--no-sound") {
            o.noSound = true;
        } else if (arg == "--no-idle-skip") {
            o.noIdleSkip = true;
        } else if (arg == "--rewind-check") {
            o.rewindCheck = parseNumber(value(), 10, 1, 36000, "frame count");
        } else if (arg == "--png-view") {
            const std::string name = value();
            o.views.push_back(parseView(name, value()));
        } else if (arg == "--draw-views") {
            o.drawViews = true;
        } else if (arg == "--latency") {
            std::string v = value();
            size_t at = v.rfind('@');
            if (at == std::string::npos) fail("bad --latency: " + v);
            o.latencyFrame = parseNumber(v.substr(at + 1), 10, 1, 100000000, "frame");
            o.holds.push_back({parseButtons(v.substr(0, at)), o.latencyFrame, LONG_MAX});
        } else if (arg == "--trace") {
            o.trace = true;
        } else if (arg == "--dbg") {
            o.debugInfo = value();
        } else if (arg == "--start") {
            o.start = parseNumber(value(), 16, 0, 0xFFFF, "address");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            fail("unknown option: " + arg);
        } else if (o.image.empty()) {
            o.image = arg;
        } else {
            fail("more than one image given");
        }
    }
    if (o.image.empty()) fail("no image given");
    if (o.crop.size && o.png.empty()) fail("--png-crop needs --png");
    return o;
}

long residentKb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

uint32_t frameCrc(const uint32_t* pixels) {
    std::vector<uint8_t> bytes(screenWidth * screenHeight * 4);
    for (size_t i = 0; i < screenWidth * screenHeight; ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(pixels[i] >> (8 * b));
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Many test cartridges report at $6000: a status byte, the signature DE B0 61
// and a zero-terminated text.
void printResult6000(Cart& cart) {
    if (cart.read(0x6001) != 0xDE || cart.read(0x6002) != 0xB0 || cart.read(0x6003) != 0x61) return;
    std::string text;
    for (uint16_t a = 0x6004; a < 0x7000; ++a) {
        uint8_t c = cart.read(a);
        if (c == 0) break;
        text += c == '\n' ? ' ' : static_cast<char>(c >= 0x20 && c < 0x7F ? c : '.');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::printf("result6000: %02X %s\n", cart.read(0x6000), text.c_str());
}

void printScreen(PPU& ppu) {
    std::printf("screen:\n");
    for (int row = 0; row < 30; ++row) {
        char line[33];
        for (int col = 0; col < 32; ++col) {
            uint8_t tile = ppu.readNametable(static_cast<uint16_t>(0x2000 + row * 32 + col));
            line[col] = tile >= 0x20 && tile <= 0x7E ? static_cast<char>(tile) : '.';
        }
        line[32] = '\0';
        std::printf("%s\n", line);
    }
}

struct Run {
    Options options;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::vector<uint8_t> sound;
    long framesRun = 0;
    bool broke = false;  // a breakpoint or watchpoint paused the run: no more frames
    // --latency: the picture shown before the press, and the first frame that showed another.
    std::vector<uint32_t> beforePress;
    long changedAt = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    void finish() {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("frames: %ld\n", framesRun);
        std::printf("fps: %.1f\n", seconds > 0 ? framesRun / seconds : 0.0);
        if (options.latencyFrame && changedAt)
            std::printf("latency: %ld frames\n", changedAt - options.latencyFrame);
        else if (options.latencyFrame)
            std::printf("latency: no change by frame %ld\n", framesRun);
        std::printf("frame_crc32: %08X\n", frameCrc(session->machine.composite.getBuffer()));
        if (session->machine.cart) printResult6000(*session->machine.cart);
        printScreen(session->machine.ppu);
        if (!options.png.empty() && !writeFrame())
            std::fprintf(stderr, "quilmox-headless: cannot write %s\n", options.png.c_str());
        if (!options.wav.empty() && !writeWav(options.wav, sound, 44100))
            std::fprintf(stderr, "quilmox-headless: cannot write %s\n", options.wav.c_str());
        for (const ViewFile& v : options.views)
            if (!writeView(v)) std::fprintf(stderr, "quilmox-headless: cannot write %s\n", v.file.c_str());
        std::fflush(stdout);
    }

    bool writeFrame() {
        const uint32_t* frame = session->machine.composite.getBuffer();
        if (!options.crop.size) return writePng(options.png, frame, screenWidth, screenHeight);
        const int out = static_cast<int>(options.crop.out);
        return writePng(options.png, cropFrame(frame, options.crop).data(), out, out);
    }

    // The plot is collected quietly: the run's messages stay those of the run.
    bool writeView(const ViewFile& v) {
        ViewPicture picture;
        if (v.timeline) {
            std::string problem;
            if (session->drawFrameTimeline(static_cast<uint32_t>(v.back), picture, problem))
                return writePng(v.file, picture.pixels.data(), picture.width, picture.height);
            std::fprintf(stderr, "timeline: %s\n", problem.c_str());
            return false;
        }
        if (v.view == View::Plot) {
            session->plot = session->collectPlot(v.address);
            std::printf("plot: %04X %zu frames in %.1f ms\n", v.address, session->plot.frames(),
                        session->plot.milliseconds);
        }
        session->viewOptions.patternPalette = v.palette;
        session->drawView(v.view, picture);
        return writePng(v.file, picture.pixels.data(), picture.width, picture.height);
    }

    // Every view drawn, as a window showing them all would after each frame.
    ViewPicture drawn[4];
    void drawAllViews() {
        const View all[4] = {View::Nametables, View::Patterns, View::Palettes, View::Sprites};
        for (int i = 0; i < 4; ++i) session->drawView(all[i], drawn[i]);
    }

    void runCommands(long frame) {
        for (const Command& c : options.commands) {
            if (c.frame != frame) continue;
            session->parseCommand(c.line);
            if (session->quitRequested) {
                finish();
                std::exit(0);
            }
        }
    }

    // The picture shown at the end of each frame (0: before the first),
    // against the one shown just before the press.
    void watchForChange(long frame) {
        const long press = options.latencyFrame;
        const uint32_t* picture = session->machine.composite.getBuffer();
        if (frame == press - 1) beforePress.assign(picture, picture + screenWidth * screenHeight);
        if (frame >= press && !changedAt && !std::equal(beforePress.begin(), beforePress.end(), picture))
            changedAt = frame;
    }

    uint8_t padAt(long frame) const {
        uint8_t pad = 0;
        for (const Hold& h : options.holds)
            if (frame >= h.first && frame <= h.last) pad |= h.buttons;
        return pad;
    }
};

Run* activeRun = nullptr;

// What a frame showed and played, for --rewind-check: the picture's and the
// sound's checksums, whether the picture was the machine's own (drawn, not
// run ahead) and the settings its sound was played at.
struct Seen {
    uint32_t picture = 0, sound = 0;
    bool drawn = false, ahead = false;
    double speed = 1.0, volume = 1.0;
    int soundCount = 0;
};

uint32_t soundCrc(const uint8_t* samples, int count) {
    return static_cast<uint32_t>(crc32(0L, samples, static_cast<uInt>(count)));
}

// Replays the last frames from the timeline, each from its snapshot with
// what it took from outside (the pads, the console's writes, cheats), and
// compares what each draws and plays with what the run showed and played.
// Cheats replay as they were at each moment, so a cheat set or removed in
// the window is no difference. A picture shown while running ahead was a
// later frame's, made with the pads of its moment: those frames are compared
// by their sound only, and the answer says how many. A console line that
// went back or ran frames of its own (rewind, goto, a step over a frame's
// end) rewrote the history at `rewrittenAt`: only the frames after it are in
// the history as they were played, so only those are checked.
void rewindCheck(Run& run, const std::deque<Seen>& seen, long rewrittenAt) {
    Session& session = *run.session;
    const int wanted = static_cast<int>(seen.size());
    const uint32_t* screen = session.machine.composite.getBuffer();
    const std::vector<uint32_t> shown(screen, screen + screenWidth * screenHeight);
    long differs = 0, aheadOnly = 0;
    const int went = session.replayLastFrames(wanted, [&](int back) {
        const Seen& then = seen[seen.size() - 1 - static_cast<size_t>(back)];
        const long frame = run.framesRun - back;
        uint8_t sound[APU::frameAudioCapacity];
        const int count = then.soundCount == 0 ? 0 : session.machine.apu.frameAudio(sound, then.speed, then.volume);
        bool same = count == then.soundCount && soundCrc(sound, count) == then.sound;
        if (then.drawn && then.ahead) ++aheadOnly;
        else if (then.drawn) same = same && frameCrc(session.machine.composite.getBuffer()) == then.picture;
        if (!same && (!differs || frame < differs)) differs = frame;
    });
    std::copy(shown.begin(), shown.end(), session.machine.composite.getBuffer());
    const std::string ahead = aheadOnly == 0 ? std::string()
                                             : " (" + std::to_string(aheadOnly) +
                                                   " pictures shown ahead, compared by their sound: run-ahead "
                                                   "shows a later frame's picture)";
    if (went < wanted) {
        std::printf("rewind_check: only %d of %d frames could be replayed\n", went, wanted);
    } else if (differs) {
        std::printf("rewind_check: differs at frame %ld\n", differs);
    } else if (went < run.options.rewindCheck) {
        std::printf("rewind_check: ok %d of %ld (the console lines of frame %ld rewrote the history before them)%s\n",
                    went, run.options.rewindCheck, rewrittenAt, ahead.c_str());
    } else {
        std::printf("rewind_check: ok %d%s\n", went, ahead.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    static Run run;
    activeRun = &run;
    run.options = parseOptions(argc, argv);
    Session& session = *run.session;

    session.onMessage = [](const Message& m) {
        std::printf("message: %08X %s\n", m.color, m.text.c_str());
    };
    session.onBreak = [](const std::string& registers) {
        std::printf("break: %s\n", registers.c_str());
        activeRun->broke = true;
    };

    std::string problem;
    if (!session.open(run.options.image, run.options.debugInfo, problem)) {
        std::printf("%s\n", problem.c_str());
        return 1;
    }
    session.setController1(Standard);
    // The recorded sound is the frame audio block at full volume.
    session.volume = 1.0;
    if (run.options.trace) session.machine.cpu.enableLogging(true);
    if (run.options.noSound) session.machine.bus.disconnectAPU();
    if (run.options.noIdleSkip) session.machine.cpu.idleSkip = false;
    session.start();
    if (run.options.start >= 0) session.machine.cpu.PC = static_cast<uint16_t>(run.options.start);

    run.started = std::chrono::steady_clock::now();
    run.runCommands(0);
    if (run.options.latencyFrame) run.watchForChange(0);
    std::deque<Seen> seen;      // what the last frames showed and played, for --rewind-check
    long rewrittenAt = -1;      // the last frame whose console lines rewrote the history
    for (long frame = 1; frame <= run.options.frames && !run.broke; ++frame) {
        session.machine.setPad(1, run.padAt(frame));
        const bool ahead = session.runsAhead();
        const Session::FrameEnd end = session.stepFrame();
        if (session.machine.midFrame) break;  // only a breakpoint or watchpoint stops a frame halfway
        run.framesRun = frame;
        if (run.options.latencyFrame) run.watchForChange(frame);
        if (!run.options.wav.empty())
            run.sound.insert(run.sound.end(), session.audioOut, session.audioOut + session.audioCount);
        if (run.options.rewindCheck) {
            Seen now;
            now.picture = frameCrc(session.machine.composite.getBuffer());
            now.drawn = end.rendered;
            now.ahead = ahead;
            now.speed = session.speed;
            now.volume = session.volume;
            now.soundCount = session.audioCount;
            now.sound = soundCrc(session.audioOut, session.audioCount);
            seen.push_back(now);
            if (static_cast<long>(seen.size()) > run.options.rewindCheck) seen.pop_front();
        }
        session.updateMessages();
        if (run.options.drawViews) run.drawAllViews();
        const uint64_t recorded = session.framesRecorded, rewrites = session.historyRewrites;
        run.runCommands(frame);
        if (session.framesRecorded != recorded || session.historyRewrites != rewrites) {
            seen.clear();
            rewrittenAt = frame;
        }
        if (run.options.rssEvery && frame % run.options.rssEvery == 0)
            std::printf("rss_kb: %ld %ld\n", frame, residentKb());
    }
    if (run.options.rewindCheck && !run.broke) rewindCheck(run, seen, rewrittenAt);
    run.finish();
    return 0;
}
