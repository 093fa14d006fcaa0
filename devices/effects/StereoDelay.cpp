#include "devices/effects/StereoDelay.h"

#include "devices/DspContext.h"
#include "devices/DspMath.h"
#include "devices/ParamScale.h"

namespace {

constexpr int kMaximumSteps = 16;
constexpr int kMaximumMilliseconds = 200;
constexpr float kStepsToParam = 0.0625f;        // 1 / 16
constexpr float kMillisecondsToParam = 0.005f;  // 1 / 200
constexpr float kDenormalGuard = 1e-20f;

double stepsPhysical(float x) { return StereoDelay::stepsFromParam(x); }
float stepsNormalised(double steps) { return StereoDelay::stepsParam(dspmath::roundToInt(steps)); }
double millisecondsPhysical(float x) { return StereoDelay::millisecondsFromParam(x); }
float millisecondsNormalised(double ms) {
    return StereoDelay::millisecondsParam(dspmath::roundToInt(ms));
}
double frequencyPhysical(float x) { return ParamScale::frequency(x); }
float frequencyNormalised(double hz) { return ParamScale::frequencyParam(static_cast<float>(hz)); }

}  // namespace

StereoDelay::StereoDelay() : Device(ParamCount) {
    for (int c = 0; c < 2; ++c) {
        lines[c] = std::make_unique<DelayLine>();
        highpass[c].type = StateVariableType::Highpass;
        lowpass[c].type = StateVariableType::Lowpass;
    }
}

std::span<const ParamInfo> StereoDelay::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        {"leftSteps", "steps", stepsParam(kDefaultLeftSteps), stepsPhysical, stepsNormalised},
        {"leftMilliseconds", "ms", millisecondsParam(kDefaultLeftMilliseconds),
         millisecondsPhysical, millisecondsNormalised},
        {"rightSteps", "steps", stepsParam(kDefaultRightSteps), stepsPhysical, stepsNormalised},
        {"rightMilliseconds", "ms", millisecondsParam(kDefaultRightMilliseconds),
         millisecondsPhysical, millisecondsNormalised},
        {"lowCutFrequency", "Hz", frequencyNormalised(kDefaultLowCutFrequency), frequencyPhysical,
         frequencyNormalised},
        {"highCutFrequency", "Hz", frequencyNormalised(kDefaultHighCutFrequency), frequencyPhysical,
         frequencyNormalised},
        {"feedback", "", kDefaultFeedback, nullptr, nullptr},
        {"crossFeed", "", kDefaultCrossFeed, nullptr, nullptr},
        {"mix", "", kDefaultMix, nullptr, nullptr},
    }};
    return table;
}

int StereoDelay::stepsFromParam(float x) {
    return dspmath::roundToInt(kMaximumSteps * static_cast<double>(x));
}

float StereoDelay::stepsParam(int steps) {
    return static_cast<float>(steps * static_cast<double>(kStepsToParam));
}

int StereoDelay::millisecondsFromParam(float x) {
    return dspmath::roundToInt(kMaximumMilliseconds * static_cast<double>(x));
}

float StereoDelay::millisecondsParam(int milliseconds) {
    return static_cast<float>(milliseconds * static_cast<double>(kMillisecondsToParam));
}

void StereoDelay::setParam(int index, float value) {
    switch (index) {
        case LeftSteps:
            leftSteps = stepsFromParam(value);
            break;
        case LeftMilliseconds:
            leftMilliseconds = millisecondsFromParam(value);
            break;
        case RightSteps:
            rightSteps = stepsFromParam(value);
            break;
        case RightMilliseconds:
            rightMilliseconds = millisecondsFromParam(value);
            break;
        case LowCutFrequency:
            lowCutFrequency = ParamScale::frequency(value);
            break;
        case HighCutFrequency:
            highCutFrequency = ParamScale::frequency(value);
            break;
        case Feedback:
            feedback = value;
            break;
        case CrossFeed:
            crossFeed = value;
            break;
        case Mix:
            mix = value;
            break;
        default:
            break;
    }
}

float StereoDelay::getParam(int index) {
    switch (index) {
        case LeftSteps:
            return stepsParam(leftSteps);
        case LeftMilliseconds:
            return millisecondsParam(leftMilliseconds);
        case RightSteps:
            return stepsParam(rightSteps);
        case RightMilliseconds:
            return millisecondsParam(rightMilliseconds);
        case LowCutFrequency:
            return ParamScale::frequencyParam(lowCutFrequency);
        case HighCutFrequency:
            return ParamScale::frequencyParam(highCutFrequency);
        case Feedback:
            return feedback;
        case CrossFeed:
            return crossFeed;
        case Mix:
            return mix;
        default:
            return 0.0f;
    }
}

void StereoDelay::run(double, float** inputs, float** outputs, int numSamples) {
    // A step is a sixteenth note: a quarter of a beat.
    const double stepMilliseconds = 120.0 / DspContext::tempo * 0.125 * 1000.0;
    lines[0]->setLength(static_cast<float>(leftSteps * stepMilliseconds + leftMilliseconds));
    lines[1]->setLength(static_cast<float>(rightSteps * stepMilliseconds + rightMilliseconds));
    for (int c = 0; c < 2; ++c) {
        highpass[c].frequency = lowCutFrequency;
        lowpass[c].frequency = highCutFrequency;
    }

    const double fb = feedback;
    const double cross = crossFeed;
    const double straight = 1.0 - cross;
    const double wet = mix;
    const double dry = 1.0 - wet;
    DelayLine& left = *lines[0];
    DelayLine& right = *lines[1];

    for (int i = 0; i < numSamples; ++i) {
        const double dryL = inputs[0][i];
        const double dryR = inputs[1][i];
        const double wetL = highpass[0].process(lowpass[0].process(left.read()));
        const double wetR = highpass[1].process(lowpass[1].process(right.read()));
        left.write(
            static_cast<float>(dryL + fb * (straight * wetL + cross * wetR) + kDenormalGuard));
        right.write(
            static_cast<float>(dryR + fb * (straight * wetR + cross * wetL) + kDenormalGuard));
        outputs[0][i] = static_cast<float>(wetL * wet + dryL * dry + kDenormalGuard);
        outputs[1][i] = static_cast<float>(wetR * wet + dryR * dry + kDenormalGuard);
    }
}
