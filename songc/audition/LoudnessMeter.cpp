/*
 * Weights each sample through a shelf and then a high-pass, collects the squares into steps of 100
 * ms, and gates overlapping blocks of those steps when the loudness is asked for. Filter histories
 * and the unfinished step carry over between calls of add, so the signal may be split anywhere but
 * must arrive in order. The sample peak is tracked on the unweighted input in the same pass.
 */
#include "songc/audition/LoudnessMeter.h"

#include <cmath>
#include <limits>

#include "devices/dsp/DspMath.h"

namespace {

constexpr int kStepsPerBlock = 4;  // 400 ms blocks every 100 ms
constexpr double kAbsoluteGate = -70.0;
constexpr double kRelativeGate = -10.0;
constexpr double kOffset = -0.691;
// The K-weighting filters' design values (the full pi, not the engine's tuned one).
constexpr double kPi = 3.14159265358979323846;
constexpr double kShelfFrequency = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416;
constexpr double kHighPassFrequency = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

double loudnessOf(double meanSquare) { return kOffset + 10.0 * dspmath::log10(meanSquare); }

}  // namespace

// Each channel has its own history, so one filter can serve both channels in turn. The feedback
// coefficients are already divided by a0.
double LoudnessMeter::Biquad::run(int c, double x) {
    const double y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
    x2[c] = x1[c];
    x1[c] = x;
    y2[c] = y1[c];
    y1[c] = y;
    return y;
}

LoudnessMeter::LoudnessMeter(int sampleRate) : step(sampleRate / 10) {
    double k = dspmath::tan(kPi * kShelfFrequency / sampleRate);
    const double vh = dspmath::exp10(kShelfGainDb / 20.0);
    const double vb = dspmath::pow(vh, kShelfBandExponent);
    double a0 = 1.0 + k / kShelfQ + k * k;
    shelf.b0 = (vh + vb * k / kShelfQ + k * k) / a0;
    shelf.b1 = 2.0 * (k * k - vh) / a0;
    shelf.b2 = (vh - vb * k / kShelfQ + k * k) / a0;
    shelf.a1 = 2.0 * (k * k - 1.0) / a0;
    shelf.a2 = (1.0 - k / kShelfQ + k * k) / a0;
    k = dspmath::tan(kPi * kHighPassFrequency / sampleRate);
    a0 = 1.0 + k / kHighPassQ + k * k;
    // These stay undivided by a0; they sum to zero, so a constant offset is filtered out.
    highPass.b0 = 1.0;
    highPass.b1 = -2.0;
    highPass.b2 = 1.0;
    highPass.a1 = 2.0 * (k * k - 1.0) / a0;
    highPass.a2 = (1.0 - k / kHighPassQ + k * k) / a0;
}

void LoudnessMeter::add(const float* left, const float* right, int count) {
    for (int i = 0; i < count; ++i) {
        const float* channels[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            const double x = channels[c][i];
            peak = std::max(peak, std::fabs(x));
            const double weighted = highPass.run(c, shelf.run(c, x));
            // Both channels share one sum that is later divided by frames, so a step holds the sum
            // of the channels' powers, not their average.
            stepSum += weighted * weighted;
        }
        if (++stepFrames == step) {
            steps.push_back(stepSum / step);
            stepSum = 0.0;
            stepFrames = 0;
        }
    }
}

double LoudnessMeter::integratedLoudness() const {
    std::vector<double> blocks;
    // s is the exclusive end of a block, so 10 steps give 7 blocks and fewer than 4 give none.
    for (std::size_t s = kStepsPerBlock; s <= steps.size(); ++s) {
        double sum = 0.0;
        for (std::size_t k = s - kStepsPerBlock; k < s; ++k) sum += steps[k];
        const double meanSquare = sum / kStepsPerBlock;
        if (meanSquare > 0.0 && loudnessOf(meanSquare) > kAbsoluteGate)
            blocks.push_back(meanSquare);
    }
    if (blocks.empty()) return -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (double b : blocks) sum += b;
    // The mean is taken over powers, not decibels. If it comes to -20 LUFS, blocks at or below -30
    // drop out.
    const double gate = loudnessOf(sum / blocks.size()) + kRelativeGate;
    double kept = 0.0;
    int count = 0;
    for (double b : blocks)
        if (loudnessOf(b) > gate) {
            kept += b;
            ++count;
        }
    return count == 0 ? -std::numeric_limits<double>::infinity() : loudnessOf(kept / count);
}

double LoudnessMeter::samplePeak() const {
    return peak > 0.0 ? 20.0 * dspmath::log10(peak) : -std::numeric_limits<double>::infinity();
}
