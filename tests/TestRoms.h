#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

// The shared test cartridges are never part of the project: they are looked
// up beside it (or at $QUILMOX_TESTROMS) and tests skip when they are absent.
inline std::string testRomsDir() {
    const char* env = std::getenv("QUILMOX_TESTROMS");
    return env && *env ? env : QUILMOX_TESTROMS_DEFAULT;
}

inline std::string testRom(const std::string& relative) {
    std::string path = testRomsDir() + "/" + relative;
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path : std::string();
}

#define REQUIRE_TEST_ROM(var, relative)                                              \
    const std::string var = testRom(relative);                                       \
    if (var.empty()) GTEST_SKIP() << "test cartridge " << (relative) << " not found in " \
                                  << testRomsDir() << " (set QUILMOX_TESTROMS)"

// The demo cartridge as this build made it; without it (cc65 missing, which
// the setup installs) the test fails.
#define REQUIRE_DEMO(var)                                                              \
    const std::string var = std::string(QUILMOX_BINARY_DIR) + "/demo/quilmox-demo.nes"; \
    if (struct stat demoStat; stat(var.c_str(), &demoStat) != 0)                       \
    GTEST_FAIL() << "the demo cartridge was not built (cc65 missing: scripts/setup.sh installs it): " << var

// A cartridge's path as a test name: GoogleTest takes letters, digits and _.
inline std::string testNameOf(std::string path) {
    for (char& c : path) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return path;
}
