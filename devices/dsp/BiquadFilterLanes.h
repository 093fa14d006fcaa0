#pragma once
// kLanes independent biquad sections stepped together one frame at a time, each lane with its
// own coefficients and an on/off switch: a lane that is off passes its input and keeps its
// history, as a section that is skipped does. Each lane that is on does exactly the arithmetic
// of BiquadFilter::process, in the same order and precision, so its output equals the scalar
// filter's bit for bit whether or not the compiler turns the lane loops into vectors.
#include <cstdint>

#include "devices/dsp/BiquadFilter.h"
#include "devices/dsp/DspMath.h"

template <int kLanes>
class BiquadFilterLanes {
public:
    // Takes over the filter's history and, for a lane that is on, its coefficients for the
    // current settings. A lane that is off keeps zero coefficients and is never computed with.
    void load(int lane, BiquadFilter& filter, bool on) {
        if (on) {
            filter.prepare();
            b0[lane] = filter.b0;
            b1[lane] = filter.b1;
            b2[lane] = filter.b2;
            a1[lane] = filter.a1;
            a2[lane] = filter.a2;
        }
        active[lane] = on ? 1 : 0;
        x1[lane] = filter.x1;
        x2[lane] = filter.x2;
        y1[lane] = filter.y1;
        y2[lane] = filter.y2;
    }

    void store(int lane, BiquadFilter& filter) const {
        filter.x1 = x1[lane];
        filter.x2 = x2[lane];
        filter.y1 = y1[lane];
        filter.y2 = y2[lane];
    }

    bool anyActive() const {
        for (int j = 0; j < kLanes; ++j) {
            if (active[j] != 0) return true;
        }
        return false;
    }

    bool allActive() const {
        for (int j = 0; j < kLanes; ++j) {
            if (active[j] == 0) return false;
        }
        return true;
    }

    // One frame in place: v[j] in, the section's output out (or v[j] unchanged where off).
    // kAllOn skips the switch when the caller knows every lane is on.
    template <bool kAllOn>
    void process(float* v) {
        for (int j = 0; j < kLanes; ++j) {
            const float x = v[j];
            const double y = static_cast<double>(b0[j]) * x + static_cast<double>(b1[j]) * x1[j] +
                             static_cast<double>(b2[j]) * x2[j] -
                             static_cast<double>(a1[j]) * y1[j] -
                             static_cast<double>(a2[j]) * y2[j];
            const float out = static_cast<float>(y);
            // Only the value moving two samples back is flushed; the current output never is.
            const float back = dspmath::fabs(y1[j]) <= BiquadFilter::kFlushThreshold ? 0.0f : y1[j];
            if constexpr (kAllOn) {
                x2[j] = x1[j];
                x1[j] = x;
                y2[j] = back;
                y1[j] = out;
                v[j] = out;
            } else {
                const bool on = active[j] != 0;
                x2[j] = on ? x1[j] : x2[j];
                x1[j] = on ? x : x1[j];
                y2[j] = on ? back : y2[j];
                y1[j] = on ? out : y1[j];
                v[j] = on ? out : x;
            }
        }
    }

    float b0[kLanes] = {}, b1[kLanes] = {}, b2[kLanes] = {}, a1[kLanes] = {}, a2[kLanes] = {};
    float x1[kLanes] = {}, x2[kLanes] = {};
    float y1[kLanes] = {}, y2[kLanes] = {};
    std::int32_t active[kLanes] = {};
};
