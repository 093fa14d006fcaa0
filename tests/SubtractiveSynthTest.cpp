// SubtractiveSynth: the default sawtooth, the oscillator, parameter mappings, cutoff clamping,
// tuning, muted oscillators, noise draws and voice end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "devices/DspContext.h"
#include "devices/instruments/BandLimitedOscillator.h"
#include "devices/instruments/SubtractiveSynth.h"
#include "devices/instruments/SubtractiveVoice.h"
#include "tests/InstrumentTestSupport.h"

namespace {

using SubtractiveSynthTest = InstrumentTest;
using P = SubtractiveSynth::Param;

SubtractiveVoice& voice(SubtractiveSynth& synth, int index) {
    return static_cast<SubtractiveVoice&>(*synth.voices[index]);
}

// Frames at which the signal jumps by more than `threshold` in the given direction, one per
// jump (the steepest frame of each run of steep frames).
std::vector<int> jumps(const std::vector<float>& x, int first, double threshold, int sign) {
    std::vector<int> found;
    int best = -1;
    double bestStep = 0.0;
    for (int i = first + 1; i < static_cast<int>(x.size()); ++i) {
        const double step = sign * (static_cast<double>(x[i]) - x[i - 1]);
        if (step > threshold) {
            if (best < 0 || step > bestStep) {
                best = i;
                bestStep = step;
            }
        } else if (best >= 0) {
            found.push_back(best);
            best = -1;
        }
    }
    return found;
}

// The largest one-frame step from frame `first` on, upwards (sign 1) or downwards (sign -1).
double largestStep(const std::vector<float>& x, int first, int sign) {
    double largest = 0.0;
    for (int i = first + 1; i < static_cast<int>(x.size()); ++i)
        largest = std::max(largest, sign * (static_cast<double>(x[i]) - x[i - 1]));
    return largest;
}

double meanSpacing(const std::vector<int>& at) {
    return static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1);
}

}  // namespace

TEST(BandLimitedOscillatorTest, ShapeZeroIsARisingJumpSawtooth) {
    BandLimitedOscillator osc;
    std::vector<float> out;
    for (int i = 0; i < 20000; ++i) out.push_back(static_cast<float>(osc.step(0.0f, 0.5f, 69.0)));
    const double period = 44100.0 / 440.0;
    const std::vector<int> up = jumps(out, 10000, 0.5, +1);
    ASSERT_GT(up.size(), 90u);
    EXPECT_NEAR(meanSpacing(up), period, 0.05);
    // The pulse rings at the Nyquist frequency, but no downward step comes near the jump.
    EXPECT_GT(largestStep(out, 10000, +1), 0.9);
    EXPECT_LT(largestStep(out, 10000, -1), 0.3);
    // Between the jumps the wave falls by about one unit per period (measured over an even
    // number of frames, so the ringing cancels).
    const int from = up[10] + 30;
    EXPECT_NEAR((out[from + 40] - out[from]) / 40.0, -1.0 / period, 3e-4);
}

TEST(BandLimitedOscillatorTest, PulseWidthsAtBothEndsCoincide) {
    // Stored widths 1 and 0 (normalised 0 and 1): the negative pulse trails by one sample.
    BandLimitedOscillator a;
    BandLimitedOscillator b;
    // (From a negative start phase the two differ until the phase has wrapped once.)
    a.phase = b.phase = 0.3;
    for (int i = 0; i < 3000; ++i) {
        const double x = a.step(1.0f, 1.0f, 57.3);
        const double y = b.step(1.0f, 0.0f, 57.3);
        ASSERT_NEAR(x, y, 1e-9) << i;
    }
}

TEST(BandLimitedOscillatorTest, NegativeStartPhaseCountsUpToZeroFirst) {
    BandLimitedOscillator osc;
    osc.phase = -2.5;
    osc.step(0.0f, 0.5f, 60.0);
    EXPECT_DOUBLE_EQ(osc.phase, -1.5);
    osc.step(0.0f, 0.5f, 60.0);
    osc.step(0.0f, 0.5f, 60.0);
    EXPECT_DOUBLE_EQ(osc.phase, 0.5);
}

TEST_F(SubtractiveSynthTest, ConstructionDrawsThreeStartPhasesPerVoice) {
    SubtractiveSynth synth;
    EXPECT_EQ(DspContext::noiseSeed, seedAfterDraws(768));
    const SubtractiveVoice& first = voice(synth, 0);
    const double twoPi = 2.0 * std::numbers::pi;
    EXPECT_NEAR(first.oscillators[0].phase, 222.0 / 255.0 * twoPi, 1e-5);
    EXPECT_NEAR(first.oscillators[1].phase, 247.0 / 255.0 * twoPi, 1e-5);
    EXPECT_NEAR(first.oscillators[2].phase, 250.0 / 255.0 * twoPi, 1e-5);
    EXPECT_EQ(first.oscillators[0].integrator, 0.0);
    EXPECT_FALSE(first.active);
}

TEST_F(SubtractiveSynthTest, DefaultNoteIsAnInvertedSawtoothInTheCentre) {
    SubtractiveSynth synth;
    synth.noteOn(69, 100, 0);
    const StereoBlock out = renderBlock(synth, 30000);
    EXPECT_EQ(out.left, out.right);
    const double period = 44100.0 / 440.0;
    // The output is inverted: it drops once per period and climbs in between.
    // Sawtooth of one unit per period, sustain 0.5, gain 0.64, centre sqrt(0.5).
    const double scale = 0.64 * 0.5 * std::sqrt(0.5);
    const std::vector<int> down = jumps(out.left, 20000, 0.5 * scale, -1);
    ASSERT_GT(down.size(), 90u);
    EXPECT_NEAR(meanSpacing(down), period, 0.05);
    EXPECT_GT(largestStep(out.left, 20000, -1), 0.6 * scale);
    EXPECT_LT(largestStep(out.left, 20000, +1), 0.3 * scale);
    const int from = down[10] + 30;
    EXPECT_NEAR((out.left[from + 40] - out.left[from]) / 40.0, scale / period, 3e-4 * scale);
}
