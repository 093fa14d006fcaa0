#pragma once
// Test helpers for effects: the four channel buffers as a track hands them over (inputs and
// outputs the same array, channels 2 and 3 filled with a marker so tests see that they stay
// untouched).
#include <array>
#include <cstddef>
#include <vector>

#include "devices/Device.h"
#include "devices/DspContext.h"

class EffectBuffers {
public:
    static constexpr float kMarker = 0.123f;

    explicit EffectBuffers(std::size_t frames) {
        for (std::size_t c = 0; c < 4; ++c) {
            channels[c].assign(frames, c < 2 ? 0.0f : kMarker);
        }
    }

    std::size_t frames() const { return channels[0].size(); }
    std::vector<float>& operator[](std::size_t c) { return channels[c]; }

    // Runs the effect in place over frames [first, first + count), as a track does.
    void run(Device& device, std::size_t first, std::size_t count) {
        std::array<float*, 4> at{};
        for (std::size_t c = 0; c < 4; ++c) at[c] = channels[c].data() + first;
        device.run(0.0, at.data(), at.data(), static_cast<int>(count));
    }
    void run(Device& device) { run(device, 0, frames()); }

    bool sideChainUntouched() const {
        for (std::size_t c = 2; c < 4; ++c) {
            for (float v : channels[c]) {
                if (v != kMarker) return false;
            }
        }
        return true;
    }

private:
    std::array<std::vector<float>, 4> channels;
};
