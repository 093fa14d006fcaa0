#pragma once
// Mappings between the normalised parameter values (0..1) that cross setParam, getParam,
// automation and parameter chunks, and the physical values the devices compute with. Each
// mapping has its inverse for getParam. Arithmetic is double precision; the constants typed
// float below are single precision on purpose, because the stored settings depend on them.
#include "devices/dsp/DspMath.h"

class ParamScale {
public:
    ParamScale() = delete;

    static constexpr float kInverseFrequencySpan = 0.00005005005f;        // 1 / 19980
    static constexpr float kInverseEnvelopeSpan = 0.0002f;                // 1 / 5000
    static constexpr float kInverseVoiceSpan = 0.06666667f;               // 1 / 15
    static constexpr double kInverseVibratoScale = 0.014285714285714285;  // 1 / 70

    // 20 .. 20000 Hz.
    static float frequency(float x) {
        const double xd = x;
        return static_cast<float>(xd * (19980.0 * xd) + 20.0);
    }
    static float frequencyParam(float hz) {
        return static_cast<float>(
            dspmath::sqrt((hz - 20.0) * static_cast<double>(kInverseFrequencySpan)));
    }

    // 1 .. 5001 ms.
    static float envelopeTime(float x) {
        const double xd = x;
        return static_cast<float>(xd * xd * 5000.0 + 1.0);
    }
    static float envelopeTimeParam(float ms) {
        return static_cast<float>(
            dspmath::sqrt((ms - 1.0) * static_cast<double>(kInverseEnvelopeSpan)));
    }

    // 1 .. 16 voices; 0.5 is the one exact half in range and gives 9 (halves go to even).
    static int voiceCount(float x) { return 1 - dspmath::roundToInt(-15.0 * x); }
    static float voiceCountParam(int voices) {
        return static_cast<float>((voices - 1) * static_cast<double>(kInverseVoiceSpan));
    }

    // 7 .. 77 radians per second, kept in double precision; 0.1 is a double, so the lowest
    // rate is exactly 7.
    static double vibratoFrequency(float x) {
        const double xd = x;
        return (xd * xd + 0.1) * 70.0;
    }
    static float vibratoFrequencyParam(double radiansPerSecond) {
        const double radicand = radiansPerSecond * kInverseVibratoScale - 0.1;
        return radicand >= 0.0 ? static_cast<float>(dspmath::sqrt(radicand)) : 0.0f;
    }

    // -range .. +range.
    static float bipolar(float x, float range) {
        return static_cast<float>((2.0 * x - 1.0) * range);
    }
    static float bipolarParam(float v, float range) {
        const float inverseRange = static_cast<float>(1.0 / range);
        return static_cast<float>((static_cast<double>(v) * inverseRange + 1.0) * 0.5);
    }
    // The same with the range fixed, so that a parameter table row can name the pair. The range
    // is a constant named by reference: clang before 18 takes no float template arguments.
    template <const float& kRange>
    static float bipolarIn(float x) {
        return bipolar(x, kRange);
    }
    template <const float& kRange>
    static float bipolarParamIn(float v) {
        return bipolarParam(v, kRange);
    }
};
