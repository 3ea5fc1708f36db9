#pragma once
// The messages the overlay shows, and the one way every part of the session
// says something: each is kept in the list until its time is up (or, for the
// prompt, until it is dismissed), written to the console's scrollback and
// handed to onMessage (the headless runner's output, an editor's console).
#include <functional>
#include <string>
#include <vector>

#include "session/Clock.h"
#include "session/Message.h"
#include "session/Overlay.h"

class Messages {
public:
    std::vector<Message> list;  // on screen now, oldest first
    Clock* clock = &Clock::steady();
    std::function<void(const Message&)> onMessage;  // each message as it is added
    // Every message and every line run, as the console's panel shows them.
    overlay::Scrollback scrollback;

    void add(const std::string& text, uint32_t color, int duration);
    void update();  // those whose time is up go
    void dismiss(unsigned long long index);
    void dismiss();  // the first that stays until dismissed: the prompt
    void updatePrompt(const std::string& text);
};
