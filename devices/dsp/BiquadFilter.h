#pragma once
// Second-order IIR section (Audio EQ Cookbook low-pass, high-pass and peaking designs) whose
// coefficients are recomputed lazily, at the first sample after a setting changed.
#include "devices/DspContext.h"
#include "devices/dsp/DspMath.h"

enum class BiquadFilterType : int { Lowpass = 0, Highpass = 1, Peak = 2 };

class BiquadFilter {
public:
    static constexpr float kTwoPi = 6.283184f;
    static constexpr float kDecibelsToExponent = 0.025f;  // 10^(dB / 40): amplitude square root
    static constexpr float kFlushThreshold = 1e-7f;

    void setType(BiquadFilterType value) {
        type = value;
        dirty = true;
    }
    void setFrequency(float hz) {
        frequency = hz;
        dirty = true;
    }
    void setQ(float value) {
        q = value;
        dirty = true;
    }
    void setGain(float dB) {
        gain = dB;
        dirty = true;
    }

    // Recomputes the coefficients if a setting changed since the last computation, as process
    // does before a sample; a block runner calls it once before the block's first sample.
    void prepare() {
        if (dirty) {
            computeCoefficients();
            dirty = false;
        }
    }

    float process(float x) {
        prepare();
        const double y = static_cast<double>(b0) * x + static_cast<double>(b1) * x1 +
                         static_cast<double>(b2) * x2 - static_cast<double>(a1) * y1 -
                         static_cast<double>(a2) * y2;
        x2 = x1;
        x1 = x;
        // Only the value moving two samples back is flushed; the current output never is.
        if (dspmath::fabs(y1) <= kFlushThreshold) y1 = 0.0f;
        y2 = y1;
        y1 = static_cast<float>(y);
        return y1;
    }

    bool dirty = true;
    BiquadFilterType type = BiquadFilterType::Lowpass;
    float frequency = 1000.0f;
    float q = 1.0f;
    float gain = 0.0f;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;

private:
    void computeCoefficients() {
        const double w = frequency * static_cast<double>(kTwoPi) / DspContext::current().sampleRate;
        const double alpha = dspmath::sin(w) / (2.0 * q);
        double nb0, nb1, nb2, na0, na1, na2;
        switch (type) {
            case BiquadFilterType::Highpass: {
                const double cosW = dspmath::cos(w);
                nb0 = (1.0 + cosW) / 2.0;
                nb1 = -(1.0 + cosW);
                nb2 = (1.0 + cosW) / 2.0;
                na0 = 1.0 + alpha;
                na1 = -2.0 * cosW;
                na2 = 1.0 - alpha;
                break;
            }
            case BiquadFilterType::Peak: {
                // The peaking design works from w and alpha rounded to single precision.
                const double a = dspmath::exp10(gain * static_cast<double>(kDecibelsToExponent));
                const double wF = static_cast<float>(w);
                const double alphaF = static_cast<float>(alpha);
                const double cosW = dspmath::cos(wF);
                nb0 = 1.0 + alphaF * a;
                nb1 = -2.0 * cosW;
                nb2 = 1.0 - alphaF * a;
                na0 = 1.0 + alphaF / a;
                na1 = -2.0 * cosW;
                na2 = 1.0 - alphaF / a;
                break;
            }
            default: {
                const double cosW = dspmath::cos(w);
                nb0 = (1.0 - cosW) / 2.0;
                nb1 = 1.0 - cosW;
                nb2 = (1.0 - cosW) / 2.0;
                na0 = 1.0 + alpha;
                na1 = -2.0 * cosW;
                na2 = 1.0 - alpha;
                break;
            }
        }
        b0 = static_cast<float>(nb0 / na0);
        b1 = static_cast<float>(nb1 / na0);
        b2 = static_cast<float>(nb2 / na0);
        a1 = static_cast<float>(na1 / na0);
        a2 = static_cast<float>(na2 / na0);
    }
};
