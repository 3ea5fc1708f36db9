// The overlay's messages and the console line they show while it is open.
#include <algorithm>

#include "session/Session.h"

void Session::addMessage(const std::string& text, uint32_t color, int duration) {
    messages.push_back(Message{text, color, clock->ticks(), duration});
    // A duration of -1 marks a standing prompt. Its text is rewritten as the user types, so it
    // stays out of the scrollback.
    if (duration != -1) scrollback.append(text, color);
    if (onMessage) onMessage(messages.back());
}

void Session::updateMessages() {
    // The index moves on only when nothing was dismissed: erasing message i shifts the next one
    // into its place, and advancing as well would skip it.
    for (size_t i = 0; i < messages.size();) {
        const Message& m = messages[i];
        if (m.duration != -1 && clock->ticks() - m.createdAt >= static_cast<uint64_t>(m.duration)) {
            dismissMessage(i);
        } else {
            ++i;
        }
    }
}

void Session::dismissMessage(unsigned long long index) {
    if (index < messages.size()) messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(index));
}

// Takes away the oldest standing message only; timed messages stay, and with no standing message
// nothing happens.
void Session::dismissMessage() {
    auto it = std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.duration == -1; });
    if (it != messages.end()) messages.erase(it);
}

void Session::updatePromptMessage(const std::string& text) {
    auto it = std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.duration == -1; });
    if (it != messages.end()) it->text = text;
}

// ---- the console line

void Session::openConsole(const std::string& prompt) {
    commandMode = true;
    commandInput.clear();
    addMessage(prompt, colorYellow, -1);
    commandPrompt = prompt;
}

void Session::typeText(const std::string& text) {
    commandInput += text;
    refreshPrompt();
}

void Session::eraseLastByte() {
    // Removes one byte, not one character, so a two-byte UTF-8 character needs two calls.
    if (!commandInput.empty()) commandInput.pop_back();
    refreshPrompt();
}

// Leaves the prompt message on the overlay; dismissMessage() is what removes it. A kept line lasts
// until openConsole clears it.
void Session::closeConsole(bool keepLine) {
    commandMode = false;
    if (!keepLine) commandInput.clear();
    refreshPrompt();
}

void Session::refreshPrompt() { updatePromptMessage(commandPrompt + commandInput + "_"); }

