// Stereo delay: tempo-synchronised line lengths, read-before-write delay, feedback with cross-feed,
// dry/wet mix and the parameter mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/DspContext.h"
#include "devices/effects/StereoDelay.h"
#include "tests/support/EffectBuffers.h"

namespace {

// A window of output counts as silent below this; echoes of a unit impulse are far above it.
constexpr float kQuiet = 1e-6f;

float peak(const std::vector<float>& v, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

// Index of the first sample louder than kQuiet, or -1.
long firstSound(const std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::fabs(v[i]) > kQuiet) return static_cast<long>(i);
    }
    return -1;
}

// Makes the delay output only its echoes, once each.
void setWetOnly(StereoDelay& d) {
    d.setParam(StereoDelay::Feedback, 0.0f);
    d.setParam(StereoDelay::Mix, 1.0f);
}

}  // namespace

TEST(StereoDelayTest, DefaultLengthsAtDefaultTempoAreThreeAndFourSteps) {
    StereoDelay d;
    d.setParam(StereoDelay::Feedback, 0.0f);
    d.setParam(StereoDelay::Mix, 1.0f);
    EffectBuffers buffers(23000);
    buffers[0][0] = 1.0f;
    buffers[1][0] = 1.0f;
    // In blocks of 100, as a track runs it; the lines keep their contents between blocks.
    for (std::size_t at = 0; at < buffers.frames(); at += 100) buffers.run(d, at, 100);
    EXPECT_EQ(firstSound(buffers[0]), 16538);  // 375 ms = 16537.5 samples, halves to even
    EXPECT_EQ(firstSound(buffers[1]), 22050);  // 500 ms
    EXPECT_GT(buffers[0][16538], 0.1f);
    EXPECT_TRUE(buffers.sideChainUntouched());
}

TEST(StereoDelayTest, TempoSetsTheStepLength) {
    struct Case {
        int tempo;
        long left, right;
    };
    // At 110 bpm a step is 136.36 ms: 3 steps 409.09 ms, 4 steps 545.45 ms.
    for (const Case& c :
         {Case{110, 18041, 24055}, Case{120, 16538, 22050}, Case{140, 14175, 18900}}) {
        DspContext::current().tempo = c.tempo;
        StereoDelay d;
        setWetOnly(d);
        EffectBuffers buffers(25000);
        buffers[0][0] = 1.0f;
        buffers[1][0] = 1.0f;
        buffers.run(d);
        EXPECT_EQ(firstSound(buffers[0]), c.left) << c.tempo;
        EXPECT_EQ(firstSound(buffers[1]), c.right) << c.tempo;
    }
}

TEST(StereoDelayTest, StepsAndMillisecondsAddUp) {
    StereoDelay d;
    setWetOnly(d);
    d.setParam(StereoDelay::LeftSteps, 1.0f / 16.0f);  // 125 ms
    d.setParam(StereoDelay::LeftMilliseconds, 0.1f);   // + 20 ms
    d.setParam(StereoDelay::RightSteps, 0.0f);
    d.setParam(StereoDelay::RightMilliseconds, 1.0f);  // 200 ms
    EffectBuffers buffers(9000);
    buffers[0][0] = 1.0f;
    buffers[1][0] = 1.0f;
    buffers.run(d);
    EXPECT_EQ(firstSound(buffers[0]), 6394);  // 145 ms = 6394.5 samples, halves to even
    EXPECT_EQ(firstSound(buffers[1]), 8820);
}

TEST(StereoDelayTest, ZeroLengthGivesTheOneSampleLine) {
    StereoDelay d;
    setWetOnly(d);
    for (int p : {StereoDelay::LeftSteps, StereoDelay::LeftMilliseconds, StereoDelay::RightSteps,
                  StereoDelay::RightMilliseconds}) {
        d.setParam(p, 0.0f);
    }
    EffectBuffers buffers(4);
    buffers[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    buffers[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    buffers.run(d);
    EXPECT_EQ(firstSound(buffers[0]), 1);
    EXPECT_EQ(firstSound(buffers[1]), 2);
}

TEST(StereoDelayTest, CrossFeedRoutesTheRepeats) {
    // Left line 10 ms (441 samples), right line 20 ms (882 samples); an impulse on the left only.
    // Straight feedback repeats it every 441 samples on the left; full cross-feed bounces it:
    // left at 441, right at 441 + 882, left again at 441 + 882 + 441.
    struct Case {
        float crossFeed;
        std::vector<long> leftEchoes, leftSilent, rightEchoes, rightSilent;
    };
    const std::vector<Case> cases = {
        {0.0f, {441, 882, 1323}, {}, {}, {441, 882, 1323, 1764}},
        {1.0f, {441, 1764}, {882, 1323}, {1323}, {441, 882, 1764}},
        {0.5f, {441, 882, 1323}, {}, {1323}, {441, 882}},
    };
    for (const Case& c : cases) {
        StereoDelay d;
        d.setParam(StereoDelay::LeftSteps, 0.0f);
        d.setParam(StereoDelay::RightSteps, 0.0f);
        d.setParam(StereoDelay::LeftMilliseconds, 0.05f);
        d.setParam(StereoDelay::RightMilliseconds, 0.1f);
        d.setParam(StereoDelay::Feedback, 1.0f);
        d.setParam(StereoDelay::CrossFeed, c.crossFeed);
        d.setParam(StereoDelay::Mix, 1.0f);
        EffectBuffers buffers(2000);
        buffers[0][0] = 1.0f;
        buffers.run(d);
        // An echo rises within a few samples of its time; the filter tail of an earlier echo
        // stays two orders of magnitude below it.
        for (long at : c.leftEchoes) EXPECT_GT(peak(buffers[0], at, at + 4), 0.05f) << at;
        for (long at : c.leftSilent) EXPECT_LT(peak(buffers[0], at, at + 4), 0.005f) << at;
        for (long at : c.rightEchoes) EXPECT_GT(peak(buffers[1], at, at + 4), 0.05f) << at;
        for (long at : c.rightSilent) EXPECT_LT(peak(buffers[1], at, at + 4), 0.005f) << at;
        EXPECT_LT(peak(buffers[0], 0, 441), kQuiet) << c.crossFeed;
        EXPECT_LT(peak(buffers[1], 0, 441), kQuiet) << c.crossFeed;
    }
}

TEST(StereoDelayTest, MixZeroPassesTheDryInputWhileTheLinesKeepRunning) {
    StereoDelay d;
    d.setParam(StereoDelay::Mix, 0.0f);
    EffectBuffers buffers(30000);
    for (int i = 0; i < 100; ++i) {
        buffers[0][i] = 0.5f;
        buffers[1][i] = -0.25f;
    }
    buffers.run(d, 0, 20000);
    for (int i = 0; i < 20000; ++i) {
        const float left = i < 100 ? 0.5f : 0.0f;
        ASSERT_EQ(buffers[0][i], left + 1e-20f) << i;
        ASSERT_EQ(buffers[1][i], (i < 100 ? -0.25f : 0.0f) + 1e-20f) << i;
    }
    // Turned fully wet, the right echo of the first block (500 ms later) is heard.
    d.setParam(StereoDelay::Mix, 1.0f);
    buffers.run(d, 20000, 10000);
    EXPECT_GT(peak(buffers[1], 22050, 22150), 0.1f);
    EXPECT_LT(peak(buffers[1], 20000, 22040), kQuiet);
}

TEST(StereoDelayTest, ChangingALengthRestartsThatLineEmpty) {
    StereoDelay d;
    setWetOnly(d);
    EffectBuffers buffers(40000);
    buffers[0][0] = 1.0f;
    buffers[1][0] = 1.0f;
    buffers.run(d, 0, 100);
    d.setParam(StereoDelay::LeftSteps, 0.25f);  // 4 steps: the left line is reallocated
    buffers.run(d, 100, 39900);
    EXPECT_LT(peak(buffers[0], 0, 40000), kQuiet);
    EXPECT_EQ(firstSound(buffers[1]), 22050);
}

TEST(StereoDelayTest, ParameterMappingsRoundHalvesToEven) {
    struct Case {
        int index;
        float x;
        float back;
    };
    for (const Case& c :
         {Case{StereoDelay::LeftSteps, 1.0f / 32.0f, 0.0f},
          Case{StereoDelay::LeftSteps, 3.0f / 32.0f, 0.125f},
          Case{StereoDelay::RightSteps, 1.0f, 1.0f}, Case{StereoDelay::RightSteps, 0.3f, 0.3125f},
          Case{StereoDelay::LeftMilliseconds, 0.5f, 0.5f},
          Case{StereoDelay::RightMilliseconds, 0.0126f, 0.015f},
          Case{StereoDelay::Feedback, 0.7f, 0.7f}, Case{StereoDelay::CrossFeed, 0.3f, 0.3f},
          Case{StereoDelay::Mix, 0.1f, 0.1f}, Case{StereoDelay::LowCutFrequency, 0.5f, 0.5f},
          Case{StereoDelay::HighCutFrequency, 1.0f, 1.0f}}) {
        StereoDelay d;
        d.setParam(c.index, c.x);
        EXPECT_FLOAT_EQ(d.getParam(c.index), c.back) << c.index << " " << c.x;
    }
}
