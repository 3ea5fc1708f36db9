#pragma once
// A Session running one of the debugger's test programs (assembled at build
// time into QUILMOX_DEBUG_PROGRAMS, each with an ld65 label file), with the
// messages it shows captured and its labels looked up by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "session/Session.h"

using Shown = std::pair<std::string, uint32_t>;
using Log = std::vector<Shown>;

inline Shown yellow(const std::string& text) { return {text, colorYellow}; }
inline Shown red(const std::string& text) { return {text, colorRed}; }
inline Shown green(const std::string& text) { return {text, colorGreen}; }

inline std::string hex4(unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", v & 0xFFFF);
    return s;
}

// ld65's VICE label file: "al 00C008 .loop" per label.
inline std::map<std::string, uint16_t> readLabels(const std::string& path) {
    std::map<std::string, uint16_t> labels;
    std::ifstream in(path);
    std::string al, address, name;
    while (in >> al >> address >> name)
        labels[name.substr(1)] = static_cast<uint16_t>(std::stoul(address, nullptr, 16));
    return labels;
}

// The machine's position and memory: what a replay or a count of steps must
// reach exactly.
inline std::vector<uint32_t> position(Machine& m) {
    std::vector<uint32_t> p = {m.cpu.PC, m.cpu.A, m.cpu.X, m.cpu.Y, m.cpu.P, m.cpu.SP,
                               static_cast<uint32_t>(m.cpu.cycles), static_cast<uint32_t>(m.ppu.scanline),
                               static_cast<uint32_t>(m.ppu.dot)};
    p.insert(p.end(), std::begin(m.bus.ram), std::end(m.bus.ram));
    return p;
}

class DebugRig : public ::testing::Test {
protected:
    // Boots the program and starts capturing messages.
    void boot(const std::string& program) {
        const std::string base = std::string(QUILMOX_DEBUG_PROGRAMS) + "/" + program;
        labels = readLabels(base + ".lbl");
        ASSERT_FALSE(labels.empty()) << "no labels in " << base << ".lbl";
        session->connectCart(new Cart(base + ".nes"));
        ASSERT_TRUE(session->machine.cart) << base << ".nes did not load";
        session->setController1(Standard);
        session->start();
        session->messages.list.clear();
        session->messages.onMessage = [this](const Message& m) { shown.emplace_back(m.text, m.color); };
    }

    uint16_t at(const std::string& label) const {
        auto it = labels.find(label);
        EXPECT_NE(it, labels.end()) << "no label " << label;
        return it == labels.end() ? 0 : it->second;
    }
    std::string hexAt(const std::string& label) const { return hex4(at(label)); }

    Log run(const std::string& line) {
        shown.clear();
        session->parseCommand(line);
        return shown;
    }
    // One pass of the frame loop after a hotkey's action, as the window runs it.
    Log actThenPass(Action action) {
        shown.clear();
        session->perform(action);
        session->runPass();
        return shown;
    }
    Log frame() {
        shown.clear();
        session->stepFrame();
        return shown;
    }

    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::map<std::string, uint16_t> labels;
    Log shown;
};
