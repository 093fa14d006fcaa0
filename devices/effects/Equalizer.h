#pragma once
// Five-stage stereo equalizer: low cut, three peaking bands and high cut per channel.
#include <array>
#include <span>

#include "devices/Device.h"
#include "devices/ParamInfo.h"
#include "devices/dsp/BiquadFilter.h"
#include "devices/effects/EffectKernels.h"

class Equalizer : public Device {
public:
    enum Param {
        LowCutFrequency,
        LowCutQ,
        Band1Frequency,
        Band1Gain,
        Band1Q,
        Band2Frequency,
        Band2Gain,
        Band2Q,
        Band3Frequency,
        Band3Gain,
        Band3Q,
        HighCutFrequency,
        HighCutQ,
        ParamCount
    };
    static constexpr int kBandCount = 3;
    static constexpr float kGainRange = 24.0f;  // dB either way

    Equalizer();

    static std::span<const ParamInfo> params();

    // Two straight lines meeting at Q 1 for x 0.5: 0.33 at x 0, 12 at x 1.
    static float filterQ(float x);
    static float filterQParam(float q);

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override;
    // Runs count equalizers, each on its own track's four buffers (inputs and outputs the same
    // array), with the same result as running them one after another. Their sections step
    // side by side in vector lanes.
    static void runBatch(Equalizer* const* devices, float** const* buffers, int count,
                         int numSamples);

private:
    enum Stage { LowCut, Band1, Band2, Band3, HighCut, StageCount };

    // Physical constructor defaults (Hz, Q, dB), by parameter index.
    static constexpr std::array<float, ParamCount> kDefaults = {
        20.0f, 1.0f, 1000.0f, 0.0f, 1.0f, 3000.0f, 0.0f, 1.0f, 7000.0f, 0.0f, 1.0f, 20000.0f, 1.0f};

    // Lanes of one batch group: two per device.
    static constexpr int kBatchLanes = effectkernels::kMaxLanes;

    template <Param kIndex>
    static ParamInfo frequencyRow(std::string_view name);
    template <Param kIndex>
    static ParamInfo qRow(std::string_view name);
    template <Param kIndex>
    static ParamInfo gainRow(std::string_view name);

    template <int kLanes>
    static void runGroup(Equalizer* const* devices, float** const* inputs, float** const* outputs,
                         int count, int numSamples);
    // Hands the settings to the sections; returns which bands are on.
    std::array<bool, kBandCount> prepareBlock();

    std::array<float, ParamCount> values = kDefaults;
    // The sample rate the sections' coefficients were computed for; 0 before the first block.
    double coefficientRate = 0.0;
    std::array<std::array<BiquadFilter, StageCount>, 2> filters;
};
