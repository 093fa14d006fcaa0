// Compressor: look-ahead delay, gain computer, attack and release ramps, side-chain detection and
// the parameter mappings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/DspContext.h"
#include "devices/effects/Compressor.h"
#include "tests/support/EffectBuffers.h"

namespace {

constexpr int kLookAhead = 87;  // a 2 ms line of 88 samples, written before it is read

// Gain for an envelope above the threshold, from the decibel settings.
double compressedGain(double envelope, double thresholdDb, double ratio) {
    const double t = std::exp2(thresholdDb / 6.0);
    return (t + (envelope - t) / ratio) / envelope;
}

}  // namespace

TEST(CompressorTest, BelowThresholdTheSignalIsOnlyDelayedBy87Samples) {
    Compressor comp;
    EffectBuffers buffers(1000);
    for (int i = 0; i < 1000; ++i) {
        buffers[0][i] = 0.5f * static_cast<float>(std::sin(i * 0.05));
        buffers[1][i] = 0.9f * static_cast<float>(std::cos(i * 0.031));
    }
    const std::vector<float> left = buffers[0], right = buffers[1];
    // Uneven blocks: the lines and the envelope carry over.
    buffers.run(comp, 0, 50);
    buffers.run(comp, 50, 1);
    buffers.run(comp, 51, 949);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(buffers[0][i], i < kLookAhead ? 0.0f : left[i - kLookAhead]) << i;
        ASSERT_EQ(buffers[1][i], i < kLookAhead ? 0.0f : right[i - kLookAhead]) << i;
    }
    EXPECT_TRUE(buffers.sideChainUntouched());
}

TEST(CompressorTest, GainFollowsThresholdAndRatio) {
    // Threshold -12 dB (gThreshold 0.25), ratio 4: an envelope of 1 gives 0.25 + 0.75 / 4.
    struct Case {
        float outputGainX;
        double expected;
    };
    for (const Case& c : {Case{0.5f, 0.4375}, Case{0.75f, 0.875}, Case{0.25f, 0.21875}}) {
        Compressor comp;
        comp.setParam(Compressor::Threshold, 2.0f / 3.0f);
        comp.setParam(Compressor::Ratio, 1.0f / 3.0f);
        comp.setParam(Compressor::Attack, 0.0f);
        comp.setParam(Compressor::OutputGain, c.outputGainX);
        EffectBuffers buffers(200);
        for (int i = 0; i < 200; ++i) {
            buffers[0][i] = i % 2 ? 1.0f : -1.0f;
            buffers[1][i] = -buffers[0][i];
        }
        buffers.run(comp);
        for (int i = 100; i < 200; ++i) {
            EXPECT_NEAR(std::fabs(buffers[0][i]), c.expected, 1e-6) << i;
            EXPECT_EQ(buffers[0][i], -buffers[1][i]) << i;
        }
    }
}

TEST(CompressorTest, EnvelopeRampsUpByAttackAndDownByRelease) {
    // Main pair constant 1; the side-chain steps to 1 at frame 100 and back to 0 at frame 200.
    // The output is the (delayed) constant times the gain, so it shows the envelope directly.
    Compressor comp;
    comp.setParam(Compressor::SideChain, 1.0f);
    comp.setParam(Compressor::Threshold, 0.0f);  // -36 dB
    comp.setParam(Compressor::Attack, 0.0f);     // 0.2 ms: 0.11338 per frame
    comp.setParam(Compressor::Release, 0.2f);    // 201 ms
    constexpr int kFrames = 200 + 4410 + 10;
    EffectBuffers buffers(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        buffers[0][i] = buffers[1][i] = 1.0f;
        buffers[2][i] = buffers[3][i] = (i >= 100 && i < 200) ? 1.0f : 0.0f;
    }
    buffers.run(comp);
    const std::vector<float>& out = buffers[0];
    const double attackStep = static_cast<float>(1000.0 / 44100.0 / 0.2);
    EXPECT_EQ(out[99], 1.0f);
    for (int k = 0; k < 9; ++k) {
        const double envelope = std::min(1.0, (k + 1) * attackStep);
        EXPECT_NEAR(out[100 + k], compressedGain(envelope, -36.0, 2.0), 1e-5) << k;
    }
    // Nine frames to the top, then it holds.
    EXPECT_GT(out[107], out[108]);
    EXPECT_EQ(out[108], out[199]);
    // Release: 1000 / 44100 / 201 per frame, so about 0.5 after 4410 frames.
    const double released = 1.0 - 4410 * (1000.0 / 44100.0 / 201.0);
    EXPECT_NEAR(out[199 + 4410], compressedGain(released, -36.0, 2.0), 1e-4);
    EXPECT_LT(out[199 + 4409], out[199 + 4410]);
    // Side-chain channels are read, never written.
    EXPECT_EQ(buffers[2][150], 1.0f);
    EXPECT_EQ(buffers[3][kFrames - 1], 0.0f);
}

TEST(CompressorTest, SilentSideChainLeavesTheMainPairDelayedAndScaled) {
    struct Case {
        float sideChain;
        bool compressed;
    };
    for (const Case& c : {Case{1.0f, false}, Case{0.5f, false}, Case{0.49f, true}}) {
        Compressor comp;
        comp.setParam(Compressor::SideChain, c.sideChain);
        comp.setParam(Compressor::Threshold, 0.0f);
        comp.setParam(Compressor::OutputGain, 0.25f);  // -6 dB
        EffectBuffers buffers(300);
        for (int i = 0; i < 300; ++i) {
            buffers[0][i] = 0.8f;
            buffers[1][i] = -0.6f;
            buffers[2][i] = buffers[3][i] = 0.0f;
        }
        buffers.run(comp);
        const double gOut = std::exp2(-6.0 * static_cast<double>(0.16666667f));
        if (c.compressed) {
            EXPECT_NEAR(buffers[0][299], 0.8 * gOut * compressedGain(0.8, -36.0, 2.0), 1e-5);
        } else {
            EXPECT_EQ(buffers[0][299], static_cast<float>(0.8f * gOut));
            EXPECT_EQ(buffers[1][299], static_cast<float>(-0.6f * gOut));
        }
        EXPECT_EQ(buffers[0][kLookAhead - 1], 0.0f);
        EXPECT_EQ(buffers[2][299], 0.0f);
    }
}

TEST(CompressorTest, InputGainActsOnDetectionAndSignal) {
    Compressor comp;
    comp.setParam(Compressor::InputGain, 0.75f);  // +6 dB
    EffectBuffers buffers(200);
    for (int i = 0; i < 200; ++i) buffers[0][i] = buffers[1][i] = 0.4f;
    buffers.run(comp);
    // 0.8 after the input gain, still below the 0 dB threshold: only delayed and doubled.
    EXPECT_FLOAT_EQ(buffers[0][150], 0.8f);

    comp.setParam(Compressor::InputGain, 1.0f);  // +12 dB: 1.6, above the threshold
    for (int i = 0; i < 200; ++i) buffers[0][i] = buffers[1][i] = 0.4f;
    buffers.run(comp);
    EXPECT_NEAR(buffers[0][150], compressedGain(1.6, 0.0, 2.0) * 1.6, 1e-5);
}

TEST(CompressorTest, ParameterMappings) {
    struct Case {
        int index;
        float x;
        double physical;
    };
    for (const Case& c :
         {Case{Compressor::SideChain, 0.4999f, 0.0}, Case{Compressor::SideChain, 0.5f, 1.0},
          Case{Compressor::InputGain, 0.0f, -12.0}, Case{Compressor::InputGain, 1.0f, 12.0},
          Case{Compressor::Threshold, 0.0f, -36.0}, Case{Compressor::Threshold, 1.0f, 0.0},
          Case{Compressor::Ratio, 0.0f, 2.0}, Case{Compressor::Ratio, 1.0f, 20.0},
          Case{Compressor::Attack, 0.0f, 0.2f}, Case{Compressor::Attack, 1.0f, 1000.2f},
          Case{Compressor::Release, 0.0f, 1.0}, Case{Compressor::Release, 1.0f, 5001.0},
          Case{Compressor::OutputGain, 0.25f, -6.0}}) {
        EXPECT_EQ(Compressor::params()[c.index].toPhysical(c.x), c.physical) << c.index;
        Compressor comp;
        comp.setParam(c.index, c.x);
        const float back = c.index == Compressor::SideChain ? (c.x >= 0.5f ? 1.0f : 0.0f) : c.x;
        // sqrt amplifies the rounding of 5 x 0.2 near the bottom of the attack range.
        EXPECT_NEAR(comp.getParam(c.index), back, c.index == Compressor::Attack ? 2e-6f : 1e-6f)
            << c.index;
    }
    // The constructor's attack of 1 ms is not on the grid of exact normalised values.
    Compressor comp;
    EXPECT_FLOAT_EQ(comp.getParam(Compressor::Attack), std::sqrt(4.0f * 0.0002f));
}
