/*
 * Accumulates a count of clipped samples and the first clipped frame across calls of add, so a
 * signal can arrive in blocks, and report turns both into one line.
 */
#include "songc/audition/ClipMeter.h"

#include <cmath>
#include <cstdio>

namespace {
// Beyond what the 16-bit conversion represents: it scales by 32767 and clamps at -32768..32767.
bool clips(float sample) {
    const double scaled = static_cast<double>(sample) * 32767.0;
    // NaN fails both comparisons, so it is the negation that makes it count.
    return !(scaled <= 32767.0 && scaled >= -32768.0);
}
}  // namespace

void ClipMeter::add(const float* left, const float* right, int count, std::int64_t frame) {
    for (int i = 0; i < count; ++i) {
        const int n = clips(left[i]) + clips(right[i]);
        if (n == 0) continue;
        if (first < 0) first = frame + i;
        samples += n;
    }
}

std::string ClipMeter::report(int sampleRate) const {
    if (samples == 0) return {};
    // Frame 55125 at 44100 Hz gives 125 hundredths, printed as 0:01.25.
    const long hundredths = std::lrint(static_cast<double>(first) * 100.0 / sampleRate);
    char text[128];
    std::snprintf(text, sizeof text, "songc: %lld %s clipped, the first at %ld:%02ld.%02ld",
                  static_cast<long long>(samples), samples == 1 ? "sample" : "samples",
                  hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}
