#pragma once
// Amplitude and time resolution reduction of the main pair: rounding to a grid of 2..65536 levels
// per unit, and a sample-and-hold clocked by a phase accumulator.
#include <array>
#include <span>

#include "devices/Device.h"
#include "devices/ParamInfo.h"

class BitCrusher : public Device {
public:
    enum Param { BitReduction, RateReduction, Mix, ParamCount };

    BitCrusher() : Device(params()) {}

    static std::span<const ParamInfo> params();

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override;
    // Runs count crushers, each on its own track's four buffers, one after another: the hold
    // clock is a short recursion whose two channels already step side by side.
    static void runBatch(BitCrusher* const* devices, float** const* buffers, int count,
                         int numSamples);

private:
    // run's loop, and its entry points built for each instruction set.
    void runBody(float** inputs, float** outputs, int numSamples);
    void runBaseline(float** inputs, float** outputs, int numSamples);
    void runAvx2(float** inputs, float** outputs, int numSamples);
    void runAvx512(float** inputs, float** outputs, int numSamples);

    static constexpr float kDefaultBitReduction = 0.0f;
    static constexpr float kDefaultRateReduction = 0.0f;
    static constexpr float kDefaultMix = 1.0f;

    float bitReduction = kDefaultBitReduction;
    float rateReduction = kDefaultRateReduction;
    float mix = kDefaultMix;
    std::array<float, 2> holdPhase{};
    std::array<float, 2> heldSample{};
};
