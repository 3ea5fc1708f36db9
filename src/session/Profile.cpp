// `profile`: the profile by routine over the rewind history, replayed so
// that playing never pays for it.
#include <algorithm>
#include <cstdio>

#include "debug/Profiler.h"
#include "session/Session.h"
#include "session/Timeline.h"

// Each frame of the history from its snapshot, oldest first, replayed from
// the timeline with what it took from outside; the profiler is handed every
// step.
void Session::commandProfile(uint32_t frames) {
    if (timeline.history.capacity() == 0) {
        messages.add("Rewind is off: no history to profile", colorRed, messageDuration);
        return;
    }
    // Snapshot `back` is where the frame that ended in snapshot back - 1 began.
    const size_t stored = timeline.history.size();
    const size_t count = std::min<size_t>(frames, stored > 0 ? stored - 1 : 0);
    if (count == 0) {
        messages.add("No frames in the history to profile", colorRed, messageDuration);
        return;
    }
    Profiler profiler(machine);
    if (program.debugInfo) profiler.routineName = [this](uint16_t pc) { return program.profileRoutine(pc); };
    profiler.reset();  // the vectors of the image as it stands
    size_t replayed = 0;
    {
        PastReplay replay(timeline);
        bool stepping = false;
        Machine::Watch watch;
        watch.before = [&](uint16_t pc, uint32_t) {
            if (stepping) profiler.afterInstruction(pc);
            profiler.beforeInstruction(pc);
            stepping = true;
            return true;
        };
        for (size_t back = count; back > 0; --back) {
            if (timeline.history.jump(back - 1)) continue;  // a loaded state: no frame ran there
            Machine::Replayed result;
            stepping = false;
            if (!replay.run({back, false, 0}, watch, result)) break;
            if (stepping) profiler.afterInstruction(machine.cpu.PC);
            ++replayed;
        }
    }
    if (replayed == 0) {
        messages.add("The history could not be read for the profile", colorRed, messageDuration);
        return;
    }
    const std::vector<Profiler::Routine> routines = profiler.routines();
    const double total = static_cast<double>(profiler.totalCycles());
    messages.add("Profile of " + std::to_string(replayed) + " frames, " + std::to_string(profiler.totalCycles()) +
                   " CPU cycles:",
               colorYellow, messageDuration);
    for (size_t i = 0; i < routines.size() && i < static_cast<size_t>(profileLines); ++i) {
        const Profiler::Routine& r = routines[i];
        char line[160];
        std::snprintf(line, sizeof line, "%s %.1f%% (%llu cycles, with its calls %.1f%%, %llu calls)", r.name.c_str(),
                      total > 0 ? 100.0 * static_cast<double>(r.exclusive) / total : 0.0,
                      static_cast<unsigned long long>(r.exclusive),
                      total > 0 ? 100.0 * static_cast<double>(r.inclusive) / total : 0.0,
                      static_cast<unsigned long long>(r.calls));
        messages.add(line, colorYellow, messageDuration);
    }
}
