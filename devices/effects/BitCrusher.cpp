#include "devices/effects/BitCrusher.h"

#include "devices/ParamRows.h"
#include "devices/SimdTargets.h"
#include "devices/dsp/DspMath.h"

std::span<const ParamInfo> BitCrusher::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        ParamRows::plain<&BitCrusher::bitReduction>("bitReduction", kDefaultBitReduction),
        ParamRows::plain<&BitCrusher::rateReduction>("rateReduction", kDefaultRateReduction),
        ParamRows::plain<&BitCrusher::mix>("mix", kDefaultMix),
    }};
    return table;
}

// Every frame rounds both inputs to the grid, and the hold keeps the value only where its clock
// wraps: the clock's wraps follow no pattern a branch predictor could learn, and selecting costs
// less than the branches it guessed wrong.
SONGSYNTH_SIMD_BODY void BitCrusher::runBody(float** inputs, float** outputs, int numSamples) {
    const double levels = dspmath::exp2((1.0 - bitReduction) * 15.0 + 1.0);
    const double step = static_cast<float>(1.0 / levels);
    const double hold = 1.0 - rateReduction;
    const double increment = hold * hold;
    const double wet = mix;
    const double dry = 1.0 - wet;

    // The two channels' hold clocks are independent recursions: one loop steps both, so that
    // each fills the other's wait.
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    float phaseL = holdPhase[0];
    float phaseR = holdPhase[1];
    float heldL = heldSample[0];
    float heldR = heldSample[1];
    for (int i = 0; i < numSamples; ++i) {
        const double xL = inL[i];
        const double xR = inR[i];
        const double pL = phaseL + increment;
        const double pR = phaseR + increment;
        const bool wrapL = pL >= 1.0;
        const bool wrapR = pR >= 1.0;
        phaseL = static_cast<float>(wrapL ? pL - 1.0 : pL);
        phaseR = static_cast<float>(wrapR ? pR - 1.0 : pR);
        const auto gridL = static_cast<float>(dspmath::floor(xL / step + 0.5) * step);
        const auto gridR = static_cast<float>(dspmath::floor(xR / step + 0.5) * step);
        heldL = wrapL ? gridL : heldL;
        heldR = wrapR ? gridR : heldR;
        outL[i] = static_cast<float>(dry * xL + wet * heldL);
        outR[i] = static_cast<float>(dry * xR + wet * heldR);
    }
    holdPhase = {phaseL, phaseR};
    heldSample = {heldL, heldR};
}

void BitCrusher::runBaseline(float** inputs, float** outputs, int numSamples) {
    runBody(inputs, outputs, numSamples);
}

SONGSYNTH_AVX2 void BitCrusher::runAvx2(float** inputs, float** outputs, int numSamples) {
    runBody(inputs, outputs, numSamples);
}

SONGSYNTH_AVX512 void BitCrusher::runAvx512(float** inputs, float** outputs, int numSamples) {
    runBody(inputs, outputs, numSamples);
}

void BitCrusher::run(double, float** inputs, float** outputs, int numSamples) {
    bySimdLevel([&] { runBaseline(inputs, outputs, numSamples); },
                [&] { runAvx2(inputs, outputs, numSamples); },
                [&] { runAvx512(inputs, outputs, numSamples); });
}

void BitCrusher::runBatch(BitCrusher* const* devices, float** const* buffers, int count,
                          int numSamples) {
    for (int m = 0; m < count; ++m) devices[m]->run(0.0, buffers[m], buffers[m], numSamples);
}
