#include "session/Documentation.h"

#include <iterator>

namespace {

constexpr size_t plainKeyWidth = 16;
constexpr size_t plainCommandWidth = 21;

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// A table cell: a bar would end it.
std::string markdownCell(const std::string& text) {
    std::string cell;
    for (char c : text) cell += c == '|' ? std::string("\\|") : std::string(1, c);
    return cell;
}

// troff: a backslash starts an escape and a minus is a hyphen unless escaped;
// a line that starts with a dot or a quote would be a request.
std::string troffText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (c == '"') out += "\\(dq";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// One key or command and what it does; the first of a list sets the
// manual's indent.
std::string entry(const std::string& name, const std::string& does, DocFormat format, size_t plainWidth,
                  bool first) {
    switch (format) {
        case DocFormat::Plain: return "  " + padded(name, plainWidth) + does + "\n";
        case DocFormat::Markdown: return "| `" + markdownCell(name) + "` | " + markdownCell(does) + " |\n";
        case DocFormat::Troff:
            return (first ? ".TP 20\n" : ".TP\n") + std::string(".B \"") + troffText(name) + "\"\n" +
                   troffText(does) + "\n";
    }
    return {};
}

std::string heading(const char* first, DocFormat format) {
    if (format != DocFormat::Markdown) return {};
    return std::string("| ") + first + " | Effect |\n|---|---|\n";
}

}  // namespace

std::string hotkeyDocs(DocFormat format) {
    std::string text = heading("Key", format);
    for (const Hotkey& key : hotkeys) text += entry(key.label, key.does, format, plainKeyWidth, &key == hotkeys);
    return text;
}

std::string commandDocs(CommandHelp::Section section, DocFormat format) {
    std::string text = heading("Command", format);
    bool first = true;
    for (const CommandHelp& command : consoleCommandHelp()) {
        if (command.section != section) continue;
        text += entry(command.usage, command.does, format, plainCommandWidth, first);
        first = false;
    }
    return text;
}

std::string detectorDocs(DocFormat format) {
    std::string text = format == DocFormat::Markdown ? "| Detector | Catches |\n|---|---|\n" : "";
    for (const Detectors::Description& d : Detectors::descriptions())
        text += entry(d.name, d.catches, format, plainCommandWidth, &d == Detectors::descriptions().data());
    return text;
}
