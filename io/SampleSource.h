#pragma once
// Where real-time playback takes its audio from when it is not the player's own song: fill is
// called on the render thread, under the player's lock, and must not allocate, lock or throw.
#include <cstdint>

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Writes valueCount interleaved 16-bit stereo values.
    virtual void fill(std::int16_t* values, int valueCount) = 0;
};
