// The overlay's messages.
#include <algorithm>

#include "session/Messages.h"

void Messages::add(const std::string& text, uint32_t color, int duration) {
    list.push_back(Message{text, color, clock->ticks(), duration});
    // A duration of -1 marks the prompt, whose text updatePrompt can still change, so it stays out
    // of the scrollback.
    if (duration != -1) scrollback.append(text, color);
    if (onMessage) onMessage(list.back());
}

void Messages::update() {
    for (size_t i = 0; i < list.size();) {
        const Message& m = list[i];
        // A message created at 1000 with duration 5000 goes once the clock reads 6000.
        if (m.duration != -1 && clock->ticks() - m.createdAt >= static_cast<uint64_t>(m.duration)) {
            // Erasing moves the next message into slot i, so i stays put.
            dismiss(i);
        } else {
            ++i;
        }
    }
}

void Messages::dismiss(unsigned long long index) {
    if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

void Messages::dismiss() {
    auto it = std::find_if(list.begin(), list.end(), [](const Message& m) { return m.duration == -1; });
    if (it != list.end()) list.erase(it);
}

// Changes the text in place, without calling onMessage; with no prompt in the list it does
// nothing.
void Messages::updatePrompt(const std::string& text) {
    auto it = std::find_if(list.begin(), list.end(), [](const Message& m) { return m.duration == -1; });
    if (it != list.end()) it->text = text;
}
