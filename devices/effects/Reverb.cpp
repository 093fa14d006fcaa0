#include "devices/effects/Reverb.h"

#include <algorithm>

#include "devices/DspMath.h"
#include "devices/ParamScale.h"

namespace {

constexpr float kDenormalGuard = 1e-20f;
constexpr double kLineShare = 0.25;  // four lines reach each output

double sizePhysical(float x) { return Reverb::sizeFromParam(x); }
float sizeNormalised(double size) { return Reverb::sizeParam(dspmath::roundToInt(size)); }
double feedbackPhysical(float x) { return Reverb::feedbackFromParam(x); }
float feedbackNormalised(double v) { return Reverb::feedbackParam(static_cast<float>(v)); }
double frequencyPhysical(float x) { return ParamScale::frequency(x); }
float frequencyNormalised(double hz) { return ParamScale::frequencyParam(static_cast<float>(hz)); }

}  // namespace

Reverb::Reverb() : Device(ParamCount) {
    for (auto& line : lines) line = std::make_unique<DelayLine>();
    for (int c = 0; c < 2; ++c) {
        highpass[c].type = StateVariableType::Highpass;
        lowpass[c].type = StateVariableType::Lowpass;
    }
}

std::span<const ParamInfo> Reverb::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        {"size", "size", sizeParam(kDefaultSize), sizePhysical, sizeNormalised},
        {"feedback", "gain", feedbackParam(kDefaultFeedback), feedbackPhysical, feedbackNormalised},
        {"lowCutFrequency", "Hz", frequencyNormalised(kDefaultLowCutFrequency), frequencyPhysical,
         frequencyNormalised},
        {"highCutFrequency", "Hz", frequencyNormalised(kDefaultHighCutFrequency), frequencyPhysical,
         frequencyNormalised},
        {"mix", "", kDefaultMix, nullptr, nullptr},
    }};
    return table;
}

int Reverb::sizeFromParam(float x) {
    // Settings outside 0..1 would index past the size factors.
    return std::clamp(dspmath::roundToInt(2.0 * x), 0, kSizeCount - 1);
}

float Reverb::sizeParam(int size) { return static_cast<float>(size * 0.5); }

float Reverb::feedbackFromParam(float x) { return static_cast<float>((x + 1.0) * 0.5); }

float Reverb::feedbackParam(float feedback) { return static_cast<float>((feedback - 0.5) * 2.0); }

void Reverb::setParam(int index, float value) {
    switch (index) {
        case Size:
            size = sizeFromParam(value);
            break;
        case Feedback:
            feedback = feedbackFromParam(value);
            break;
        case LowCutFrequency:
            lowCutFrequency = ParamScale::frequency(value);
            break;
        case HighCutFrequency:
            highCutFrequency = ParamScale::frequency(value);
            break;
        case Mix:
            mix = value;
            break;
        default:
            break;
    }
}

float Reverb::getParam(int index) {
    switch (index) {
        case Size:
            return sizeParam(size);
        case Feedback:
            return feedbackParam(feedback);
        case LowCutFrequency:
            return ParamScale::frequencyParam(lowCutFrequency);
        case HighCutFrequency:
            return ParamScale::frequencyParam(highCutFrequency);
        case Mix:
            return mix;
        default:
            return 0.0f;
    }
}

void Reverb::run(double, float** inputs, float** outputs, int numSamples) {
    const int factor = kSizeFactors[size];
    for (int k = 0; k < kLineCount; ++k) {
        lines[k]->setLength(static_cast<float>(reverbLineMilliseconds[k] * factor));
    }
    for (int c = 0; c < 2; ++c) {
        highpass[c].frequency = lowCutFrequency;
        lowpass[c].frequency = highCutFrequency;
    }

    const double fb = feedback;
    const double wet = mix;
    const double dry = 1.0 - wet;

    for (int i = 0; i < numSamples; ++i) {
        std::array<double, 2> drySample;
        std::array<double, 2> filtered;
        std::array<float, 2> sum = {0.0f, 0.0f};
        for (int c = 0; c < 2; ++c) {
            const float x = inputs[c][i];
            drySample[c] = x;
            filtered[c] = highpass[c].process(lowpass[c].process(x));
        }
        // Lines 7..4 are read before they are written in this frame and delay by their full
        // length; lines 3..0 are read after their write and delay by one sample less.
        for (int k = 0; k < kLineCount; ++k) {
            const int c = k < kLineCount / 2 ? 1 : 0;
            const double r = lines[kLineCount - 1 - k]->read();
            lines[k]->write(static_cast<float>(fb * r + filtered[c] + kDenormalGuard));
            sum[c] = static_cast<float>(sum[c] + ((dry * drySample[c] + r * wet) + kDenormalGuard));
        }
        outputs[0][i] = static_cast<float>(sum[0] * kLineShare);
        outputs[1][i] = static_cast<float>(sum[1] * kLineShare);
    }
}
