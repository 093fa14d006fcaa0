#pragma once
// Helpers for the instrument tests: their fixture, and a renderer that runs an instrument as a
// track does.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "devices/Device.h"
#include "devices/DspContext.h"

// Every test starts from the process's initial context (DspContextReset), noise seed 1.
using InstrumentTest = ::testing::Test;

// The seed after `draws` further draws from the shared noise source, computed independently.
inline int seedAfterDraws(int draws, int seed = 1) {
    for (int i = 0; i < draws; ++i)
        seed = static_cast<int>(static_cast<unsigned>(seed) * 22695477u);
    return seed;
}

// The main pair of a track, rendered block by block.
struct StereoBlock {
    std::vector<float> left;
    std::vector<float> right;
};

// Runs the device over `frames` frames as one block, with the side-chain pair filled with a
// marker that must survive.
inline StereoBlock renderBlock(Device& device, int frames) {
    constexpr float kMarker = 0.25f;
    std::array<std::vector<float>, 4> channels;
    std::array<float*, 4> pointers{};
    for (std::size_t c = 0; c < 4; ++c) {
        channels[c].assign(static_cast<std::size_t>(frames), c < 2 ? 9.0f : kMarker);
        pointers[c] = channels[c].data();
    }
    device.run(0.0, pointers.data(), pointers.data(), frames);
    for (std::size_t c = 2; c < 4; ++c) {
        for (float v : channels[c]) EXPECT_EQ(v, kMarker);
    }
    return {std::move(channels[0]), std::move(channels[1])};
}
