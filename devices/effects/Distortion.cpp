#include "devices/effects/Distortion.h"

#include "devices/DspMath.h"

namespace {

constexpr float kDriveKnee = 0.2f;
constexpr float kPi = 3.141592f;

}  // namespace

std::span<const ParamInfo> Distortion::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        {"drive", "", kDefaultDrive, nullptr, nullptr},
        {"level", "", kDefaultLevel, nullptr, nullptr},
        {"foldAmount", "", kDefaultFoldAmount, nullptr, nullptr},
        {"mix", "", kDefaultMix, nullptr, nullptr},
        {"mode", "mode", modeParam(kDefaultMode),
         [](float x) { return static_cast<double>(modeFromParam(x)); },
         [](double v) { return modeParam(static_cast<DistortionMode>(dspmath::roundToInt(v))); }},
    }};
    return table;
}

DistortionMode Distortion::modeFromParam(float x) {
    return static_cast<DistortionMode>(dspmath::roundToInt(2.0 * x));
}

float Distortion::modeParam(DistortionMode mode) {
    return static_cast<float>(static_cast<std::int32_t>(mode) * 0.5);
}

void Distortion::setParam(int index, float value) {
    switch (index) {
        case Drive:
            drive = value;
            break;
        case Level:
            level = value;
            break;
        case FoldAmount:
            foldAmount = value;
            break;
        case Mix:
            mix = value;
            break;
        case Mode:
            mode = modeFromParam(value);
            break;
        default:
            break;
    }
}

float Distortion::getParam(int index) {
    switch (index) {
        case Drive:
            return drive;
        case Level:
            return level;
        case FoldAmount:
            return foldAmount;
        case Mix:
            return mix;
        case Mode:
            return modeParam(mode);
        default:
            return 0.0f;
    }
}

void Distortion::run(double, float** inputs, float** outputs, int numSamples) {
    // The level divides the input, so a level of 0 would turn every sample into an infinity or a
    // NaN that the rest of the chain carries forever. A clip level of 0 leaves nothing: silence.
    if (level == 0.0f) {
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < numSamples; ++i) outputs[c][i] = 0.0f;
        }
        return;
    }

    const double d = drive;
    double gain;
    if (d < kDriveKnee) {
        gain = 1.0 - (kDriveKnee - d);
    } else {
        const double t = 5.0 * (d - kDriveKnee);
        gain = 1.0 + 5.0 * (t * t);
    }
    const float driveGain = static_cast<float>(gain);
    const double lvl = level;
    const double wet = mix;
    const double dry = 1.0 - wet;
    const double fold = foldAmount;

    for (int c = 0; c < 2; ++c) {
        const float* in = inputs[c];
        float* out = outputs[c];
        for (int i = 0; i < numSamples; ++i) {
            const double x = in[i] / lvl;
            double v = driveGain * x;
            switch (mode) {
                case DistortionMode::Fold:
                    if (fold > 0.0) {
                        if (v < -1.0) {
                            v = fold * (-1.0 - v) - 1.0;
                        } else if (v > 1.0) {
                            v = fold * (1.0 - v) + 1.0;
                        }
                    }
                    break;
                case DistortionMode::ScaledClip:
                    v = v * static_cast<double>(kPi) * 0.5;
                    break;
                case DistortionMode::Cube:
                    v = v * v * v;
                    break;
                default:
                    break;
            }
            const double y = v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v);
            out[i] = static_cast<float>(wet * (y * lvl) + x * dry);
        }
    }
}
