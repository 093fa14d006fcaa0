#pragma once
// Counts the master samples that lie beyond full scale (the 16-bit output clamps them) and
// remembers the song frame of the first; NaN counts too.
#include <cstdint>
#include <string>

class ClipMeter {
public:
    // count frames of the two channels, the first at song frame frame.
    void add(const float* left, const float* right, int count, std::int64_t frame);

    std::int64_t clipped() const { return samples; }
    std::int64_t firstFrame() const { return first; }
    // "songc: 12 samples clipped, the first at 0:01.25"; empty when none did.
    std::string report(int sampleRate) const;

private:
    std::int64_t samples = 0;
    std::int64_t first = -1;
};
