#pragma once
// State-variable filter run twice per input sample (2x oversampling), with low-pass, high-pass,
// band-pass and notch outputs. The frequency may change from one sample to the next: the
// coefficient follows it, and its sine is taken again only when the frequency or the sample rate
// has changed. Owners write type, frequency and resonance directly.
#include <type_traits>

#include "devices/DspContext.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"

enum class StateVariableType : int { Lowpass = 0, Highpass = 1, Bandpass = 2, Notch = 3 };

class StateVariableFilter {
public:
    // The filter's type fixed at compile time, for runners that choose it once per block.
    template <StateVariableType kType>
    using FixedType = std::integral_constant<StateVariableType, kType>;

    // The coefficient f for a frequency in hertz at a sample rate.
    template <class Ops>
    static typename Ops::Value coefficient(typename Ops::Value frequency, double sampleRate) {
        return 1.5 * Ops::sin(frequency * dspmath::kPi * 0.5 / sampleRate);
    }

    // One input sample x through the filter of coefficient f and resonance q, whose state is
    // low, band (stored in float) and the previous input last: two steps, the first on the
    // midpoint between last and x. Type is a StateVariableType or a FixedType.
    // Always inlined: a call per sample would pass the vector state through memory.
    template <class Ops, class Type>
    __attribute__((always_inline)) static typename Ops::Value sample(
        Type type, typename Ops::Value x, typename Ops::Value f, typename Ops::Value q,
        typename Ops::Value& low, typename Ops::Value& band, typename Ops::Value last) {
        using V = typename Ops::Value;
        const V midpoint = Ops::toFloat((last + x) * 0.5);
        const V o1 = Ops::toFloat(step<Ops>(type, midpoint, f, q, low, band));
        const V o2 = step<Ops>(type, x, f, q, low, band);
        return Ops::toFloat((o2 + o1) * 0.5 + kGuard);
    }

    float process(float x) {
        prepare();
        double l = low;
        double b = band;
        const double y = sample<dspsteps::ScalarOps>(type, x, f, q, l, b, lastInput);
        low = static_cast<float>(l);
        band = static_cast<float>(b);
        lastInput = x;
        return static_cast<float>(y);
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
            f = static_cast<float>(
                coefficient<dspsteps::ScalarOps>(frequency, DspContext::current().sampleRate));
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
    static constexpr double kGuard = dspsteps::kDenormalGuard;

    // q scales (input - band), not band alone: a constant input settles at resonance x input.
    template <class Ops, class Type>
    __attribute__((always_inline)) static typename Ops::Value step(Type type, typename Ops::Value s,
                                                                   typename Ops::Value f,
                                                                   typename Ops::Value q,
                                                                   typename Ops::Value& low,
                                                                   typename Ops::Value& band) {
        using V = typename Ops::Value;
        low = Ops::toFloat(low + f * band + kGuard);
        const V high = q * (s - band) - low + kGuard;
        band = Ops::toFloat(band + f * high + kGuard);
        switch (static_cast<StateVariableType>(type)) {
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
