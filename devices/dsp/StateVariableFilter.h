#pragma once
// State-variable filter run twice per input sample (2x oversampling), with low-pass, high-pass,
// band-pass and notch outputs. The frequency may change from one sample to the next: the
// coefficient follows it, and its sine is taken again only when the frequency or the sample rate
// has changed. Owners write type, frequency and resonance directly.
#include "devices/DspContext.h"
#include "devices/dsp/DspMath.h"

enum class StateVariableType : int { Lowpass = 0, Highpass = 1, Bandpass = 2, Notch = 3 };

class StateVariableFilter {
public:
    static constexpr float kDenormalGuard = 1e-20f;

    float process(float x) {
        prepare();
        // The first step runs on the midpoint between the previous and the current input.
        const float midpoint = static_cast<float>((static_cast<double>(lastInput) + x) * 0.5);
        const float o1 = static_cast<float>(step(midpoint));
        const double o2 = step(x);
        lastInput = x;
        return static_cast<float>((o2 + o1) * 0.5 + kDenormalGuard);
    }

    // Brings f and q up to date with the settings, as process does before each sample; a block
    // runner whose settings stay put for the block calls it once, before its first sample.
    void prepare() {
        // f depends only on the frequency and the sample rate: the sine is taken again only when
        // one of them changed since the previous sample, which gives the same f every sample.
        if (frequency != coefficientFrequency ||
            DspContext::current().sampleRate != coefficientRate) {
            coefficientFrequency = frequency;
            coefficientRate = DspContext::current().sampleRate;
            f = static_cast<float>(1.5 * dspmath::sin(frequency * dspmath::kPi * 0.5 /
                                                      DspContext::current().sampleRate));
        }
        q = resonance;
    }

    StateVariableType type = StateVariableType::Lowpass;
    float frequency = 20.0f;
    float resonance = 1.0f;
    float lastInput = 0.0f;
    float low = 0.0f;
    float band = 0.0f;
    float f = 0.0f;
    float q = 0.0f;

    // The frequency and sample rate f was last computed for; voices that compute f for a whole
    // chunk at once keep them up to date too.
    float coefficientFrequency = 0.0f;
    double coefficientRate = 0.0;  // 0: f not computed yet

private:
    // q scales (input - band), not band alone: a constant input settles at resonance x input.
    double step(float s) {
        low = static_cast<float>(low + static_cast<double>(f) * band + kDenormalGuard);
        const double high = q * (static_cast<double>(s) - band) - low + kDenormalGuard;
        band = static_cast<float>(band + f * high + kDenormalGuard);
        switch (type) {
            case StateVariableType::Highpass:
                return high;
            case StateVariableType::Bandpass:
                return band;
            case StateVariableType::Notch:
                return high + low;
            default:
                return low;
        }
    }
};
