// Equalizer: Q and gain mappings, band bypass with kept histories, channel independence and the
// response of each stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/DspContext.h"
#include "devices/ParamScale.h"
#include "devices/dsp/BiquadFilter.h"
#include "devices/effects/Equalizer.h"
#include "tests/support/EffectBuffers.h"

namespace {

// Drives an Equalizer with seeded noise or steady sines and checks its output, either sample for
// sample against a hand-built chain of the same biquads or by the peak left once the filters have
// settled. The signal helpers fill whole channels, EffectBuffers runs the device over them in
// place, and the reference chain is stepped one frame at a time. Filter state carries over between
// runs, so block order matters and each independent measurement starts from a fresh Equalizer. The
// mapping tests need no audio and compare parameter conversions at their anchor points.
std::vector<float> noise(int frames, unsigned seed) {
    std::vector<float> v(frames);
    for (float& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
    }
    return v;
}

std::vector<float> sine(int frames, double hz, double amplitude) {
    std::vector<float> v(frames);
    for (int i = 0; i < frames; ++i) {
        v[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * M_PI * hz * i / DspContext::current().sampleRate));
    }
    return v;
}

// Skips the first samples so that the filters' start-up transient doesn't count as the peak. A
// start at or past the end gives 0.
float peakOfTail(const std::vector<float>& v, int from) {
    float peak = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i) peak = std::max(peak, std::fabs(v[i]));
    return peak;
}

float frequencyX(float hz) { return ParamScale::frequencyParam(hz); }

// The default stages a signal always passes through: low cut 20 Hz and high cut 20 kHz, Q 1.
struct ReferenceChain {
    ReferenceChain() {
        lowCut.setType(BiquadFilterType::Highpass);
        lowCut.setFrequency(20.0f);
        band.setType(BiquadFilterType::Peak);
        band.setFrequency(1000.0f);
        band.setGain(12.0f);
        highCut.setFrequency(20000.0f);
    }
    float process(float x, bool withBand) {
        float y = lowCut.process(x);
        // When the band is left out its filter isn't stepped at all, so its history stays frozen
        // at the last frame it processed, while both cut filters advance on every frame.
        if (withBand) y = band.process(y);
        return highCut.process(y);
    }
    BiquadFilter lowCut, band, highCut;
};

}  // namespace

TEST(EqualizerTest, FilterQMapsAndInvertsTheThreeAnchors) {
    struct Case {
        float x;
        float q;
    };
    for (const Case& c : {Case{0.0f, 0.33f}, Case{0.5f, 1.0f}, Case{1.0f, 12.0f}}) {
        EXPECT_EQ(Equalizer::filterQ(c.x), c.q) << c.x;
        EXPECT_FLOAT_EQ(Equalizer::filterQParam(c.q), c.x) << c.q;
    }
    EXPECT_EQ(Equalizer::filterQParam(0.33f), 0.0f);
    EXPECT_EQ(Equalizer::filterQParam(1.0f), 0.5f);
    // The lower line uses the single-precision slope 1 - 0.33 = 0.66999996.
    EXPECT_EQ(Equalizer::filterQ(0.25f), static_cast<float>(0.33f + 0.5 * (1.0f - 0.33f)));
    // The upper line runs from Q 1 at 0.5 to Q 12 at 1, so 0.75 lies halfway: 1 + 0.5 * 11 = 6.5.
    EXPECT_FLOAT_EQ(Equalizer::filterQ(0.75f), 6.5f);
    // The points lie on both sides of 0.5, where the two lines meet, so each line's inverse is
    // exercised.
    for (float x : {0.1f, 0.3f, 0.49f, 0.6f, 0.9f}) {
        EXPECT_NEAR(Equalizer::filterQParam(Equalizer::filterQ(x)), x, 1e-6f) << x;
    }
}

TEST(EqualizerTest, GainIsBipolarTwentyFourDecibels) {
    Equalizer eq;
    struct Case {
        float x;
        double dB;
    };
    for (const Case& c :
         {Case{0.0f, -24.0}, Case{0.5f, 0.0}, Case{1.0f, 24.0}, Case{0.75f, 12.0}}) {
        eq.setParam(Equalizer::Band2Gain, c.x);
        // The mapping is linear, 48 * x - 24 dB: 0.75 gives 36 - 24 = 12.
        EXPECT_EQ(Equalizer::params()[Equalizer::Band2Gain].toPhysical(c.x), c.dB);
        EXPECT_NEAR(eq.getParam(Equalizer::Band2Gain), c.x, 1e-7f);
    }
}

TEST(EqualizerTest, BandAtZeroDecibelsIsSkippedAndResumesFromItsHistory) {
    Equalizer eq;
    eq.setParam(Equalizer::Band1Gain, 0.75f);  // +12 dB at the default 1000 Hz, Q 1
    ReferenceChain reference;
    const std::vector<float> input = noise(600, 3);
    EffectBuffers buffers(600);
    buffers[0] = input;
    buffers[1] = input;

    // Block 1 with the band, block 2 bypassed (gain x 0.5 is exactly 0 dB), block 3 with it.
    buffers.run(eq, 0, 200);
    eq.setParam(Equalizer::Band1Gain, 0.5f);
    buffers.run(eq, 200, 200);
    eq.setParam(Equalizer::Band1Gain, 0.75f);
    buffers.run(eq, 400, 200);

    for (int i = 0; i < 600; ++i) {
        // One reference serves both channels because they carry the same input. It must be stepped
        // once per frame, in order, since it holds state. The exact comparison would fail from
        // frame 400 if the device cleared the band's history, or kept advancing it, during the
        // bypassed block.
        const float expected = reference.process(input[i], i < 200 || i >= 400);
        ASSERT_EQ(buffers[0][i], expected) << i;
        ASSERT_EQ(buffers[1][i], expected) << i;
    }
    EXPECT_TRUE(buffers.sideChainUntouched());
}

TEST(EqualizerTest, ChannelsAreIndependent) {
    Equalizer left, right;
    for (Equalizer* eq : {&left, &right}) {
        eq->setParam(Equalizer::Band3Gain, 0.9f);
        eq->setParam(Equalizer::LowCutFrequency, 0.2f);
    }
    const std::vector<float> input = noise(500, 11);
    EffectBuffers a(500), b(500);
    a[0] = input;
    b[1] = input;
    a.run(left);
    b.run(right);
    // Equal settings and equal input must give identical samples whichever channel carries them,
    // and the unused channel must stay at exactly zero.
    EXPECT_EQ(a[0], b[1]);
    EXPECT_TRUE(std::all_of(a[1].begin(), a[1].end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(b[0].begin(), b[0].end(), [](float v) { return v == 0.0f; }));
}

TEST(EqualizerTest, EachBandBoostsItsOwnFrequency) {
    struct Case {
        Equalizer::Param frequency;
        Equalizer::Param gain;
        float hz;
    };
    // 24 dB as an amplitude ratio, about 15.85, so the 0.01 sine should peak near 0.158.
    const double boost = std::pow(10.0, 24.0 / 20.0);
    for (const Case& c : {Case{Equalizer::Band1Frequency, Equalizer::Band1Gain, 500.0f},
                          Case{Equalizer::Band2Frequency, Equalizer::Band2Gain, 2000.0f},
                          Case{Equalizer::Band3Frequency, Equalizer::Band3Gain, 6000.0f}}) {
        Equalizer eq;
        eq.setParam(c.frequency, frequencyX(c.hz));
        eq.setParam(c.gain, 1.0f);
        EffectBuffers buffers(8820);
        buffers[0] = sine(8820, c.hz, 0.01);
        buffers.run(eq);
        EXPECT_NEAR(peakOfTail(buffers[0], 4410) / 0.01, boost, 0.03 * boost) << c.hz;
        // The other bands stay at 0 dB, so a tone far away passes unchanged.
        Equalizer flat;
        flat.setParam(c.frequency, frequencyX(c.hz));
        flat.setParam(c.gain, 1.0f);
        // Overwrites the previous output in channel 0. The 500 Hz band is probed at 15 kHz, the
        // other two at 100 Hz.
        buffers[0] = sine(8820, c.hz < 1000.0f ? 15000.0 : 100.0, 0.5);
        buffers.run(flat);
        EXPECT_NEAR(peakOfTail(buffers[0], 4410), 0.5, 0.03) << c.hz;
    }
}

TEST(EqualizerTest, CutStagesAttenuateOutsideTheirBand) {
    Equalizer eq;
    eq.setParam(Equalizer::LowCutFrequency, frequencyX(2000.0f));
    eq.setParam(Equalizer::HighCutFrequency, frequencyX(2000.0f));
    eq.setParam(Equalizer::LowCutQ, 0.5f);
    eq.setParam(Equalizer::HighCutQ, 0.5f);
    EffectBuffers buffers(8820);
    buffers[0] = sine(8820, 200.0, 1.0);    // a decade below the low cut
    buffers[1] = sine(8820, 20000.0, 1.0);  // a decade above the high cut
    buffers.run(eq);
    // A second-order cut a decade past its corner leaves about 0.01 of the amplitude, so 0.02
    // allows twice that. Each channel's tone lies in the pass band of the other cut, so each check
    // measures one stage.
    EXPECT_LT(peakOfTail(buffers[0], 4410), 0.02f);
    EXPECT_LT(peakOfTail(buffers[1], 4410), 0.02f);
}
