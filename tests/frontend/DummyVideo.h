#pragma once
// The front end's tests run on SDL's dummy video driver: no display is
// needed, and each suite starts and ends SDL once.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

class DummyVideoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        sdlReady = SDL_Init(SDL_INIT_VIDEO) == 0;
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    // Whether SDL started; each test asserts it first.
    static inline bool sdlReady = false;
};
