#pragma once
// The console: the line typed into it, and (Console.cpp) the table of its
// commands, which Session::parseCommand runs a line through. The window
// feeds the line keys and text while it is open; Return leaves the typed
// line in `input` for parseCommand. The line is shown as the prompt message.
#include <string>

#include "session/Messages.h"

class Console {
public:
    explicit Console(Messages& messages) : messages(messages) {}

    bool active = false;  // open, taking the keys
    std::string input;
    std::string prompt;
    void open(const std::string& prompt);
    void type(const std::string& text);
    void erase();                 // the last byte typed
    void close(bool keepLine);    // Return keeps the line, Escape empties it
    void refresh();               // the prompt message shows the line as it is

private:
    Messages& messages;
};
