#include "devices/effects/BitCrusher.h"

#include "devices/DspMath.h"

std::span<const ParamInfo> BitCrusher::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        {"bitReduction", "", kDefaultBitReduction, nullptr, nullptr},
        {"rateReduction", "", kDefaultRateReduction, nullptr, nullptr},
        {"mix", "", kDefaultMix, nullptr, nullptr},
    }};
    return table;
}

void BitCrusher::setParam(int index, float value) {
    switch (index) {
        case BitReduction:
            bitReduction = value;
            break;
        case RateReduction:
            rateReduction = value;
            break;
        case Mix:
            mix = value;
            break;
        default:
            break;
    }
}

float BitCrusher::getParam(int index) {
    switch (index) {
        case BitReduction:
            return bitReduction;
        case RateReduction:
            return rateReduction;
        case Mix:
            return mix;
        default:
            return 0.0f;
    }
}

void BitCrusher::run(double, float** inputs, float** outputs, int numSamples) {
    const double levels = dspmath::exp2((1.0 - bitReduction) * 15.0 + 1.0);
    const double step = static_cast<float>(1.0 / levels);
    const double hold = 1.0 - rateReduction;
    const double increment = hold * hold;
    const double wet = mix;
    const double dry = 1.0 - wet;

    for (int c = 0; c < 2; ++c) {
        const float* in = inputs[c];
        float* out = outputs[c];
        float phase = holdPhase[c];
        float held = heldSample[c];
        for (int i = 0; i < numSamples; ++i) {
            const double x = in[i];
            const double p = phase + increment;
            phase = static_cast<float>(p);
            if (p >= 1.0) {
                phase = static_cast<float>(p - 1.0);
                held = static_cast<float>(dspmath::floor(x / step + 0.5) * step);
            }
            out[i] = static_cast<float>(dry * x + wet * held);
        }
        holdPhase[c] = phase;
        heldSample[c] = held;
    }
}
