/*
 * Keeps a list of on-screen messages in the order they were added, drops them once their time is
 * up and draws them stacked from the top left. A duration of -1 marks a message that
 * updateMessages leaves alone; the first such entry is treated as the prompt, which
 * updatePromptMessage rewrites and the dismissMessage without an index removes.
 */
#include <algorithm>

#include "core/Core.h"

static constexpr int messageX = 10;
static constexpr int messageY = 10;
static constexpr int lineHeight = 8;
static constexpr uint32_t cellBackground = 0x7F000000;

void Core::addMessage(const std::string& text, uint32_t color, int duration) {
    messages.push_back(Message{text, color, window.platform->ticks(), duration});
    if (onMessage) onMessage(messages.back());
}

void Core::updateMessages() {
    // The index advances only when nothing was erased, because erasing moves the next message into
    // slot i.
    for (size_t i = 0; i < messages.size();) {
        const Message& m = messages[i];
        if (m.duration != -1 && window.platform->ticks() - m.createdAt >= static_cast<uint64_t>(m.duration)) {
            dismissMessage(i);
        } else {
            ++i;
        }
    }
}

void Core::dismissMessage(unsigned long long index) {
    if (index < messages.size()) messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(index));
}

void Core::dismissMessage() {
    auto it = std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.duration == -1; });
    if (it != messages.end()) messages.erase(it);
}

void Core::updatePromptMessage(const std::string& text) {
    auto it = std::find_if(messages.begin(), messages.end(), [](const Message& m) { return m.duration == -1; });
    if (it != messages.end()) it->text = text;
}

void Core::renderMessages() {
    int y = messageY;
    bool promptPlaced = false;
    for (const Message& m : messages) {
        if (!window.renderer) return;
        const int lines = static_cast<int>(std::count(m.text.begin(), m.text.end(), '\n') + 1);
        int top = y;
        // The prompt is where the user types: with many messages above it,
        // it would fall below the picture, so while the console is open it
        // is kept on the picture's last lines.
        if (commandMode && !promptPlaced && m.duration == -1) {
            promptPlaced = true;
            // With a screenHeight of 240 and a two-line prompt, top is at most 240 - 16 = 224; the
            // outer max starts a prompt taller than the picture at row 0.
            top = std::max(0, std::min(y, screenHeight - lineHeight * lines));
        }
        window.drawText(messageX, top, m.text, m.color, cellBackground);
        y += lineHeight * lines;
    }
}
