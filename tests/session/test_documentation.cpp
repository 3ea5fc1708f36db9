// The lists people read are made from the tables that run: the H list, and
// the README's tables, which are written by hand and must say the same.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/Documentation.h"

namespace {

// Reads the whole README in one go. A file that can't be opened gives an empty string rather than
// an error, so the caller has to check for that.
std::string readme() {
    std::ifstream in(std::string(QUILMOX_SOURCE_DIR) + "/README.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Documentation, TheReadmeHoldsTheTablesOfKeysAndCommandsAsTheyRun) {
    const std::string text = readme();
    // Stops here when nothing was read; otherwise every table below would be reported as
    // differing, hiding the real cause.
    ASSERT_FALSE(text.empty()) << "README.md not found";
    using Section = CommandHelp::Section;
    // Each pair holds the name used in the failure message and the table as the program generates
    // it now.
    const std::pair<const char*, std::string> tables[] = {
        {"hotkeys", hotkeyDocs(DocFormat::Markdown)},
        {"console commands", commandDocs(Section::Console, DocFormat::Markdown)},
        {"debugger commands", commandDocs(Section::Debugger, DocFormat::Markdown)},
        {"hardware-misuse detectors", detectorDocs(DocFormat::Markdown)},
    };
    // The table is searched for as one unbroken string, so a changed space, row order or line
    // break fails as surely as a wrong word. EXPECT lets one run report every table that differs.
    for (const auto& [what, table] : tables)
        EXPECT_NE(text.find(table), std::string::npos)
            << "the README's table of " << what << " differs from the program's; it should read:\n"
            << table << "(build/quilmox-docs markdown prints it)";
}

TEST(Documentation, TheHListKeepsItsOriginalLinesThenNamesEveryOtherKey) {
    const std::vector<std::string> expected = {
        "Keybinds:",
        "R - Reset",
        "ESC - Pause/Unpause",
        "B - Rebind Controller Keys",
        "F - Advance Single Frame (when paused)",
        "K - Toggle CPU killed state",
        "G - Randomize 100 Bytes in Memory",
        ". - FFW while held",
        "+|- - Change Emulation Speed",
        "[|] - Change Emulator Volume",
        "; - Command line mode",
        "Shift+R - Power cycle and reset",
        "F5|F7 - Save/Load state (current slot)",
        "F6|F8 - Previous/Next save slot",
        "Backspace - Rewind (held) / 1 frame back",
        "F9 - Toggle run-ahead",
        "F10|P - Cycle views / pattern palette",
        "F11|Alt+Return - Toggle fullscreen",
        "F12 - Go to what the last search found",
        "H - Show this list",
        "F - advance one frame (pauses)",
        "Pad: S=A A=B Q=Select W=Start Arrows=D-pad",
    };
    // Compares whole vectors: an added, dropped, reordered or reworded line fails, so a new key in
    // the list needs its line above.
    EXPECT_EQ(hotkeyHelpLines(), expected);
}

}  // namespace
