#include "devices/effects/Equalizer.h"

#include "devices/ParamScale.h"

namespace {

constexpr float kMinimumQ = 0.33f;
constexpr float kLowQSlope = 1.0f - kMinimumQ;   // 0.66999996
constexpr float kInverseLowQSlope = 1.4925374f;  // 1 / 0.67
constexpr float kHighQSlope = 11.0f;
constexpr float kInverseHighQSlope = 0.09090909f;  // 1 / 11

double frequencyPhysical(float x) { return ParamScale::frequency(x); }
float frequencyNormalised(double hz) { return ParamScale::frequencyParam(static_cast<float>(hz)); }
double qPhysical(float x) { return Equalizer::filterQ(x); }
float qNormalised(double q) { return Equalizer::filterQParam(static_cast<float>(q)); }
double gainPhysical(float x) { return ParamScale::bipolar(x, Equalizer::kGainRange); }
float gainNormalised(double dB) {
    return ParamScale::bipolarParam(static_cast<float>(dB), Equalizer::kGainRange);
}

}  // namespace

Equalizer::Equalizer() : Device(ParamCount) {
    for (auto& channel : filters) {
        channel[LowCut].setType(BiquadFilterType::Highpass);
        for (int band = Band1; band <= Band3; ++band) channel[band].setType(BiquadFilterType::Peak);
        channel[HighCut].setType(BiquadFilterType::Lowpass);
    }
}

std::span<const ParamInfo> Equalizer::params() {
    const auto frequencyRow = [](std::string_view name, Param index) {
        return ParamInfo{name, "Hz", frequencyNormalised(kDefaults[index]), frequencyPhysical,
                         frequencyNormalised};
    };
    const auto qRow = [](std::string_view name, Param index) {
        return ParamInfo{name, "Q", qNormalised(kDefaults[index]), qPhysical, qNormalised};
    };
    const auto gainRow = [](std::string_view name, Param index) {
        return ParamInfo{name, "dB", gainNormalised(kDefaults[index]), gainPhysical,
                         gainNormalised};
    };
    static const std::array<ParamInfo, ParamCount> table = {
        frequencyRow("lowCutFrequency", LowCutFrequency),
        qRow("lowCutQ", LowCutQ),
        frequencyRow("band1Frequency", Band1Frequency),
        gainRow("band1Gain", Band1Gain),
        qRow("band1Q", Band1Q),
        frequencyRow("band2Frequency", Band2Frequency),
        gainRow("band2Gain", Band2Gain),
        qRow("band2Q", Band2Q),
        frequencyRow("band3Frequency", Band3Frequency),
        gainRow("band3Gain", Band3Gain),
        qRow("band3Q", Band3Q),
        frequencyRow("highCutFrequency", HighCutFrequency),
        qRow("highCutQ", HighCutQ),
    };
    return table;
}

float Equalizer::filterQ(float x) {
    if (x < 0.5f) {
        return static_cast<float>(kMinimumQ + 2.0 * x * kLowQSlope);
    }
    return static_cast<float>(1.0 + 2.0 * (x - 0.5) * kHighQSlope);
}

float Equalizer::filterQParam(float q) {
    if (q < 1.0f) {
        return static_cast<float>((q - static_cast<double>(kMinimumQ)) * kInverseLowQSlope * 0.5);
    }
    return static_cast<float>(((q - 1.0) * kInverseHighQSlope + 1.0) * 0.5);
}

void Equalizer::setParam(int index, float value) {
    if (index < 0 || index >= ParamCount) return;
    values[index] = static_cast<float>(params()[index].toPhysical(value));
}

float Equalizer::getParam(int index) {
    if (index < 0 || index >= ParamCount) return 0.0f;
    return params()[index].toNormalised(values[index]);
}

void Equalizer::run(double, float** inputs, float** outputs, int numSamples) {
    for (int c = 0; c < 2; ++c) {
        auto& stage = filters[c];
        stage[LowCut].setFrequency(values[LowCutFrequency]);
        stage[LowCut].setQ(values[LowCutQ]);
        std::array<bool, kBandCount> bandActive{};
        for (int band = 0; band < kBandCount; ++band) {
            const int first = Band1Frequency + 3 * band;
            const float gain = values[first + 1];
            BiquadFilter& filter = stage[Band1 + band];
            filter.setFrequency(values[first]);
            filter.setGain(gain);
            filter.setQ(values[first + 2]);
            bandActive[band] = gain != 0.0f;  // a band at exactly 0 dB is skipped
        }
        stage[HighCut].setFrequency(values[HighCutFrequency]);
        stage[HighCut].setQ(values[HighCutQ]);

        const float* in = inputs[c];
        float* out = outputs[c];
        for (int i = 0; i < numSamples; ++i) {
            float y = stage[LowCut].process(in[i]);
            if (bandActive[0]) y = stage[Band1].process(y);
            if (bandActive[1]) y = stage[Band2].process(y);
            if (bandActive[2]) y = stage[Band3].process(y);
            out[i] = stage[HighCut].process(y);
        }
    }
}
