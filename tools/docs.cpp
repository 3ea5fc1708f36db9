// quilmox-docs: writes the hotkey and console-command tables out for people.
//   quilmox-docs man TEMPLATE OUTPUT   the manual page, its @HOTKEYS@, @CONSOLE_COMMANDS@,
//                                      @DEBUGGER_COMMANDS@ and @DETECTORS@ lines replaced by the tables
//   quilmox-docs markdown              the README's four tables
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "session/Documentation.h"

namespace {

using Section = CommandHelp::Section;

// Returns the process's exit status. The page is built in memory first, so a template that cannot
// be read returns 1 before the output file is opened and leaves an older page as it was.
int man(const char* templatePath, const char* outputPath) {
    std::ifstream in(templatePath);
    if (!in) {
        std::fprintf(stderr, "quilmox-docs: cannot read %s\n", templatePath);
        return 1;
    }
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        // A placeholder counts when it is the entire line. One with a blank after it, or inside a
        // sentence, goes out as ordinary text.
        if (line == "@HOTKEYS@") out << hotkeyDocs(DocFormat::Troff);
        else if (line == "@CONSOLE_COMMANDS@") out << commandDocs(Section::Console, DocFormat::Troff);
        else if (line == "@DEBUGGER_COMMANDS@") out << commandDocs(Section::Debugger, DocFormat::Troff);
        else if (line == "@DETECTORS@") out << detectorDocs(DocFormat::Troff);
        else out << line << "\n";
    }
    std::ofstream file(outputPath);
    file << out.str();
    // An output file that did not open is caught here too, since writing to such a stream leaves
    // it failed.
    if (!file) {
        std::fprintf(stderr, "quilmox-docs: cannot write %s\n", outputPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "man" && argc == 4) return man(argv[2], argv[3]);
    // The argument count must match exactly, so "markdown" with a file name after it gets the
    // usage text and status 2.
    if (verb == "markdown" && argc == 2) {
        std::printf("%s\n%s\n%s\n%s", hotkeyDocs(DocFormat::Markdown).c_str(),
                    commandDocs(Section::Console, DocFormat::Markdown).c_str(),
                    commandDocs(Section::Debugger, DocFormat::Markdown).c_str(),
                    detectorDocs(DocFormat::Markdown).c_str());
        return 0;
    }
    std::fputs("usage: quilmox-docs man TEMPLATE OUTPUT | quilmox-docs markdown\n", stderr);
    return 2;
}
