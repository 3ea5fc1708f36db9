#pragma once
// The hotkey, console-command and detector tables written out for people: as the plain
// text of `quilmox --help`, as the README's Markdown tables, and as the
// manual page's troff. Each is made from the tables themselves, so no list
// can drift from the keys and commands that run.
#include <string>

#include "session/Session.h"

enum class DocFormat { Plain, Markdown, Troff };

std::string hotkeyDocs(DocFormat format);
std::string commandDocs(CommandHelp::Section section, DocFormat format);
// The hardware-misuse detectors (Detectors::descriptions).
std::string detectorDocs(DocFormat format);
