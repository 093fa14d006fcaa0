/*
 * Checks a biquad and a state variable filter by settled gain, coefficients and stored history,
 * then checks the lane versions of both against scalar filters bit for bit. Biquad setters mark
 * the filter dirty and the next process() recomputes the coefficients; the state variable filter
 * picks up its public settings on each call. A lane object lives for one block: load() takes a
 * filter into a lane, process() runs the lanes side by side, and store() hands the history back,
 * without which the next block would start from old values. Expected gains assume 44100 Hz.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "devices/DspContext.h"
#include "devices/dsp/BiquadFilter.h"
#include "devices/dsp/BiquadFilterLanes.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/dsp/StateVariableFilterLanes.h"

namespace {

// Peak amplitude of the filter's answer to a sine, measured after it has settled.
template <typename Filter>
double sineGain(Filter& filter, double hz, int settle = 20000, int measure = 4410) {
    // The settling time also covers what an earlier call or setting left in the filter, as some
    // tests reuse one. The 4410 measured samples are 0.1 s, which is two full periods even at 20
    // Hz, the lowest frequency used.
    double peak = 0.0;
    for (int i = 0; i < settle + measure; ++i) {
        const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / 44100.0));
        const float y = filter.process(x);
        if (i >= settle) peak = std::max(peak, std::fabs(static_cast<double>(y)));
    }
    return peak;
}
}  // namespace

TEST(BiquadFilter, ConstantInputSettlesPerType) {
    struct Case {
        BiquadFilterType type;
        float frequency, q;
        double expected;
    };
    const Case cases[] = {
        {BiquadFilterType::Lowpass, 1000.0f, 1.0f, 1.0},  // the initial settings
        {BiquadFilterType::Lowpass, 5000.0f, 4.0f, 1.0},
        {BiquadFilterType::Highpass, 1000.0f, 1.0f, 0.0},
        {BiquadFilterType::Peak, 1000.0f, 1.0f, 1.0},  // far from the centre: unity
    };
    for (const Case& c : cases) {
        BiquadFilter filter;
        filter.setType(c.type);
        filter.setFrequency(c.frequency);
        filter.setQ(c.q);
        // Set for every type: it must not change the low-pass or high-pass, nor the peak type at 0
        // Hz, where its boost does not reach.
        filter.setGain(12.0f);
        float y = 0.0f;
        for (int i = 0; i < 44100; ++i) y = filter.process(1.0f);
        EXPECT_NEAR(y, c.expected, 1e-5) << "type " << static_cast<int>(c.type);
    }
}

TEST(BiquadFilter, ResponseAtTheCornerAndTheCentre) {
    // Q 1/sqrt(2) gives the -3 dB Butterworth corner; the peak design boosts its centre by the
    // gain in dB and leaves a low frequency at unity.
    BiquadFilter lowpass;
    lowpass.setFrequency(1000.0f);
    lowpass.setQ(0.70710678f);
    EXPECT_NEAR(sineGain(lowpass, 1000.0), std::sqrt(0.5), 0.01);
    BiquadFilter highpass;
    highpass.setType(BiquadFilterType::Highpass);
    highpass.setFrequency(1000.0f);
    highpass.setQ(0.70710678f);
    EXPECT_NEAR(sineGain(highpass, 1000.0), std::sqrt(0.5), 0.01);
    // Two poles fall with the square of the frequency ratio: (50 / 1000)^2 = 0.0025.
    EXPECT_LT(sineGain(highpass, 50.0), 0.01);

    BiquadFilter peak;
    peak.setType(BiquadFilterType::Peak);
    peak.setFrequency(2000.0f);
    peak.setQ(2.0f);
    peak.setGain(12.0f);
    // 12 dB is a factor of 10^0.6 = 3.98 and -6 dB one of 0.50. The second gain is set on the
    // running filter, whose old history fades during the settling time.
    EXPECT_NEAR(sineGain(peak, 2000.0), std::pow(10.0, 12.0 / 20.0), 0.02);
    peak.setGain(-6.0f);
    EXPECT_NEAR(sineGain(peak, 2000.0), std::pow(10.0, -6.0 / 20.0), 0.01);
}

// At 0 dB the amplitude factor is 1, so both halves of the peak design are equal and the feedback
// cancels the input history. The recursion still rounds, hence a tolerance on the samples but
// exact equality on the coefficients.
TEST(BiquadFilter, PeakAtZeroDecibelsPassesTheSignalUnchanged) {
    BiquadFilter filter;
    filter.setType(BiquadFilterType::Peak);
    filter.setFrequency(3000.0f);
    filter.setQ(0.5f);
    filter.setGain(0.0f);
    for (int i = 0; i < 500; ++i) {
        const float x = static_cast<float>(std::sin(i * 0.37) + 0.3 * std::cos(i * 2.1));
        EXPECT_NEAR(filter.process(x), x, 1e-6) << "sample " << i;
    }
    // Numerator and denominator coincide.
    EXPECT_EQ(filter.b0, 1.0f);
    EXPECT_EQ(filter.b1, filter.a1);
    EXPECT_EQ(filter.b2, filter.a2);
}

TEST(BiquadFilter, CoefficientsAreRecomputedOnlyAfterASetter) {
    BiquadFilter filter;
    EXPECT_TRUE(filter.dirty);
    filter.process(0.0f);
    EXPECT_FALSE(filter.dirty);

    // Without a setter the stored coefficients stay as they are, even if tampered with.
    filter.b0 = 123.0f;
    filter.process(0.0f);
    EXPECT_EQ(filter.b0, 123.0f);

    // Several setters before one sample: one recompute, from the final settings.
    filter.setFrequency(500.0f);
    filter.setQ(3.0f);
    filter.setFrequency(2500.0f);
    filter.setType(BiquadFilterType::Highpass);
    EXPECT_TRUE(filter.dirty);
    filter.process(0.0f);
    EXPECT_FALSE(filter.dirty);

    // Uses the setters in another order and calls each once; exact equality shows that the
    // coefficients depend on the final settings alone.
    BiquadFilter reference;
    reference.setType(BiquadFilterType::Highpass);
    reference.setFrequency(2500.0f);
    reference.setQ(3.0f);
    reference.process(0.0f);
    EXPECT_EQ(filter.b0, reference.b0);
    EXPECT_EQ(filter.b1, reference.b1);
    EXPECT_EQ(filter.b2, reference.b2);
    EXPECT_EQ(filter.a1, reference.a1);
    EXPECT_EQ(filter.a2, reference.a2);
}

// The flush acts as y1 moves into y2, and 1e-7 itself still becomes 0. With 5e-8 both calls return
// 5e-8, since the second adds a flushed 0; with 2e-7 the second returns 2e-7 + 2e-7 = 4e-7.
TEST(BiquadFilter, FlushReachesOnlyTheOutputTwoSamplesBack) {
    struct Case {
        float previousOutput;
        float expectedHistory;
    };
    const Case cases[] = {
        {5e-8f, 0.0f},  {-5e-8f, 0.0f}, {1e-7f, 0.0f},
        {-1e-7f, 0.0f}, {2e-7f, 2e-7f}, {-3e-7f, -3e-7f},
    };
    for (const Case& c : cases) {
        // y = y1 + y2: the output shows whether the history was used before it was flushed.
        BiquadFilter filter;
        // Keeps process() from replacing the coefficients set by hand. The feedback is subtracted,
        // so -1 for a1 and a2 adds the two earlier outputs.
        filter.dirty = false;
        filter.b0 = filter.b1 = filter.b2 = 0.0f;
        filter.a1 = -1.0f;
        filter.a2 = -1.0f;
        filter.y1 = c.previousOutput;
        filter.y2 = 0.0f;
        const float first = filter.process(0.0f);
        EXPECT_EQ(first, c.previousOutput) << "the current output is never flushed";
        EXPECT_EQ(filter.y2, c.expectedHistory);
        EXPECT_EQ(filter.y1, c.previousOutput);
        EXPECT_EQ(filter.process(0.0f), c.previousOutput + c.expectedHistory);
    }
}

TEST(BiquadFilter, HistoryShiftsByOneSamplePerCall) {
    BiquadFilter filter;
    filter.process(0.25f);
    filter.process(-0.5f);
    EXPECT_EQ(filter.x1, -0.5f);
    EXPECT_EQ(filter.x2, 0.25f);
    const float y1 = filter.y1;
    const float y = filter.process(0.125f);
    EXPECT_EQ(filter.y1, y);
    // Holds because this y1 is well above the size at which it would be flushed on its way to y2.
    EXPECT_EQ(filter.y2, y1);
}

TEST(StateVariableFilter, ConstantInputSettlesPerTypeAndResonance) {
    struct Case {
        StateVariableType type;
        float resonance;
        double expected;
    };
    // The low-pass output settles at resonance x input; notch = high + low, high -> 0.
    const Case cases[] = {
        {StateVariableType::Lowpass, 1.0f, 1.0},  {StateVariableType::Lowpass, 0.5f, 0.5},
        {StateVariableType::Lowpass, 0.2f, 0.2},  {StateVariableType::Highpass, 1.0f, 0.0},
        {StateVariableType::Highpass, 0.5f, 0.0}, {StateVariableType::Bandpass, 1.0f, 0.0},
        {StateVariableType::Bandpass, 0.5f, 0.0}, {StateVariableType::Notch, 1.0f, 1.0},
        {StateVariableType::Notch, 0.5f, 0.5},
    };
    for (const Case& c : cases) {
        StateVariableFilter filter;
        filter.type = c.type;
        filter.frequency = 1000.0f;
        filter.resonance = c.resonance;
        float y = 0.0f;
        for (int i = 0; i < 44100; ++i) y = filter.process(0.8f);
        EXPECT_NEAR(y, 0.8 * c.expected, 1e-5)
            << "type " << static_cast<int>(c.type) << " resonance " << c.resonance;
        EXPECT_EQ(filter.q, c.resonance);
        EXPECT_EQ(filter.lastInput, 0.8f);
    }
}

TEST(StateVariableFilter, LowpassPassesLowAndStopsHighFrequencies) {
    StateVariableFilter low;
    low.frequency = 500.0f;
    // The low-pass gain equals the resonance, so the expected 1 depends on the initial resonance,
    // which is left as it is.
    EXPECT_NEAR(sineGain(low, 50.0), 1.0, 0.02);
    StateVariableFilter high;
    high.frequency = 500.0f;
    // 8000 Hz is 16 times the corner, and two poles leave about 1 / 256 = 0.004.
    EXPECT_LT(sineGain(high, 8000.0), 0.01);
    StateVariableFilter highpass;
    highpass.type = StateVariableType::Highpass;
    highpass.frequency = 500.0f;
    EXPECT_LT(sineGain(highpass, 20.0), 0.01);
    // The averaging of the two oversampled steps rolls off the top octaves a little.
    EXPECT_NEAR(sineGain(highpass, 4000.0), 1.0, 0.05);
}

// The angle is halved because each sample is processed in two steps. 4410 Hz gives 1.5 * sin(pi /
// 20) = 0.235 and 11025 Hz gives 1.5 * sin(pi / 8) = 0.574. There is no setter or flag: assigning
// the field is enough.
TEST(StateVariableFilter, CoefficientFollowsFrequencyEverySample) {
    StateVariableFilter filter;
    filter.frequency = 4410.0f;
    filter.process(0.0f);
    EXPECT_FLOAT_EQ(filter.f,
                    static_cast<float>(1.5 * std::sin(4410.0 * dspmath::kPi * 0.5 / 44100)));
    filter.frequency = 11025.0f;
    filter.process(0.0f);
    EXPECT_FLOAT_EQ(filter.f, static_cast<float>(1.5 * std::sin(dspmath::kPi / 8.0)));
}

// The state does not rest at exactly 0 even with zero input, so code that looks for silence behind
// this filter cannot compare with 0.0f.
TEST(StateVariableFilter, AtRestReturnsATinyPositiveValueNotZero) {
    StateVariableFilter filter;
    const float y = filter.process(0.0f);
    EXPECT_GT(y, 0.0f);
    EXPECT_LT(y, 1e-19f);
    EXPECT_GT(filter.low, 0.0f);
    EXPECT_GT(filter.band, 0.0f);
}

TEST(StateVariableFilter, UnknownTypeGivesTheLowpassOutput) {
    StateVariableFilter lowpass;
    StateVariableFilter unknown;
    unknown.type = static_cast<StateVariableType>(7);
    lowpass.frequency = unknown.frequency = 2000.0f;
    lowpass.resonance = unknown.resonance = 0.3f;
    for (int i = 0; i < 1000; ++i) {
        const float x = static_cast<float>(std::sin(i * 0.11));
        ASSERT_EQ(unknown.process(x), lowpass.process(x)) << "sample " << i;
    }
}

TEST(StateVariableFilter, StateCarriesAcrossCallsAndOutputsShareIt) {
    // Four filters of different types fed the same input keep identical state.
    StateVariableFilter filters[4];
    for (int t = 0; t < 4; ++t) {
        // The casts and the use of y[0], y[1] and y[3] below depend on the enumerator values: 0
        // and 1 must be low-pass and high-pass, in either order, and 3 the notch.
        filters[t].type = static_cast<StateVariableType>(t);
        filters[t].frequency = 3000.0f;
        filters[t].resonance = 0.7f;
    }
    double notchError = 0.0;
    for (int i = 0; i < 2000; ++i) {
        const float x = (i / 50) % 2 ? 0.5f : -0.5f;
        float y[4];
        for (int t = 0; t < 4; ++t) y[t] = filters[t].process(x);
        // Notch = high + low for each of the two oversampled steps, hence also their mean.
        notchError = std::max(notchError, std::fabs(static_cast<double>(y[3]) - y[0] - y[1]));
    }
    // The type only picks the output and does not feed back into low or band, so it has no
    // influence on how the state develops.
    for (int t = 1; t < 4; ++t) {
        EXPECT_EQ(filters[t].low, filters[0].low);
        EXPECT_EQ(filters[t].band, filters[0].band);
    }
    EXPECT_LT(notchError, 1e-6);
}

namespace {

// Stricter than ==, which takes 0.0f and -0.0f as equal; unlike == it also accepts two NaNs with
// the same bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Lanes with different types, settings and histories against scalar filters fed the same
// samples, bit for bit, with settings changed between blocks as the effects change them.
TEST(StateVariableFilterLanes, EachLaneMatchesAScalarFilter) {
    constexpr int kLanes = 5;  // not a vector width: a remainder lane is covered too
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (const StateVariableType type : {StateVariableType::Lowpass, StateVariableType::Highpass,
                                         StateVariableType::Bandpass, StateVariableType::Notch}) {
        // The scalar filters run straight through all blocks, while the history of laneOwners
        // changes only through store(). Both need the same settings and samples, or the comparison
        // means nothing.
        std::array<StateVariableFilter, kLanes> scalar;
        std::array<StateVariableFilter, kLanes> laneOwners;
        for (int j = 0; j < kLanes; ++j) scalar[j].type = laneOwners[j].type = type;
        for (int block = 0; block < 40; ++block) {
            for (int j = 0; j < kLanes; ++j) {
                const float hz = 20.0f + 20000.0f * unit(rng) * unit(rng);
                const float resonance = 0.1f + 2.0f * unit(rng);
                scalar[j].frequency = laneOwners[j].frequency = hz;
                scalar[j].resonance = laneOwners[j].resonance = resonance;
            }
            StateVariableFilterLanes<kLanes> lanes;
            // Loading comes after the new settings are assigned, so that the lanes work with this
            // block's values.
            for (int j = 0; j < kLanes; ++j) lanes.load(j, laneOwners[j]);
            for (int i = 0; i < 50; ++i) {
                float x[kLanes];
                float y[kLanes];
                for (float& v : x) v = signal(rng);
                lanes.process(x, y);
                for (int j = 0; j < kLanes; ++j) {
                    const float expected = scalar[j].process(x[j]);
                    ASSERT_TRUE(sameBits(y[j], expected))
                        << static_cast<int>(type) << " block " << block << " lane " << j << ": "
                        << y[j] << " vs " << expected;
                }
            }
            for (int j = 0; j < kLanes; ++j) lanes.store(j, laneOwners[j]);
        }
    }
}

// Lanes that are on match scalar sections; lanes that are off pass their input and keep their
// history, so that switching a lane back on resumes where its section stopped.
TEST(BiquadFilterLanes, LanesOnMatchScalarSectionsAndLanesOffKeepTheirHistory) {
    constexpr int kLanes = 6;
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    std::array<BiquadFilter, kLanes> scalar;
    std::array<BiquadFilter, kLanes> laneOwners;
    for (int j = 0; j < kLanes; ++j) {
        const auto type = static_cast<BiquadFilterType>(j % 3);
        scalar[j].setType(type);
        laneOwners[j].setType(type);
    }
    for (int block = 0; block < 60; ++block) {
        std::array<bool, kLanes> on{};
        for (int j = 0; j < kLanes; ++j) {
            // With 0.7 per lane all six are on in 0.7^6 = 0.118 of the blocks, about 7 of 60, so
            // both forms of process() can be expected to run.
            on[j] = unit(rng) < 0.7f;
            if (unit(rng) < 0.5f) {
                const float hz = 30.0f + 15000.0f * unit(rng) * unit(rng);
                const float q = 0.33f + 6.0f * unit(rng);
                const float dB = 48.0f * unit(rng) - 24.0f;
                // Lanes that are off get new settings too, so a lane switched back on must combine
                // its old history with new coefficients.
                for (BiquadFilter* f : {&scalar[j], &laneOwners[j]}) {
                    f->setFrequency(hz);
                    f->setQ(q);
                    f->setGain(dB);
                }
            }
        }
        BiquadFilterLanes<kLanes> lanes;
        for (int j = 0; j < kLanes; ++j) lanes.load(j, laneOwners[j], on[j]);
        // Picks the template form: process<true> is for blocks with no lane off, while
        // process<false> has to pass the input through for lanes that are off.
        const bool allOn = lanes.allActive();
        for (int i = 0; i < 40; ++i) {
            float v[kLanes];
            float x[kLanes];
            for (int j = 0; j < kLanes; ++j) {
                // Now and then a tiny value, so that the flush of the history is reached.
                x[j] = unit(rng) < 0.1f ? 1e-8f * signal(rng) : signal(rng);
                // process() works in place on v, so x keeps the input for the scalar filter.
                v[j] = x[j];
            }
            if (allOn) {
                lanes.process<true>(v);
            } else {
                lanes.process<false>(v);
            }
            for (int j = 0; j < kLanes; ++j) {
                // The scalar filter is not called while its lane is off, so its history stands
                // still in the same way. Calling it would make the lane differ once it is on
                // again.
                const float expected = on[j] ? scalar[j].process(x[j]) : x[j];
                ASSERT_TRUE(sameBits(v[j], expected))
                    << "block " << block << " lane " << j << ": " << v[j] << " vs " << expected;
            }
        }
        for (int j = 0; j < kLanes; ++j) lanes.store(j, laneOwners[j]);
    }
    // The output of a lane that is off says nothing about its history, so the history itself is
    // compared at the end.
    for (int j = 0; j < kLanes; ++j) {
        EXPECT_EQ(laneOwners[j].y1, scalar[j].y1) << j;
        EXPECT_EQ(laneOwners[j].y2, scalar[j].y2) << j;
    }
}
