// Bit crusher: the rounding grid, the sample-and-hold clock and the dry/wet mix.
#include <gtest/gtest.h>

#include <vector>

#include "devices/effects/BitCrusher.h"
#include "tests/support/EffectBuffers.h"

TEST(BitCrusherTest, DefaultsRoundEverySampleToSixteenBitGrid) {
    BitCrusher b;
    EffectBuffers buffers(4);
    buffers[0] = {0.3f, -0.7f, 1.0f / 131072.0f, 3.0f / 131072.0f};
    buffers[1] = {0.0f, 0.5f, -1.0f / 131072.0f, 1.0f};
    buffers.run(b);
    const double step = 1.0 / 65536.0;
    for (int c = 0; c < 2; ++c) {
        for (float v : buffers[c]) {
            // Dividing by a power of two is exact in double here, so a whole number of cells means
            // the sample lies exactly on the grid.
            const double cells = v / step;
            EXPECT_EQ(cells, static_cast<double>(static_cast<long>(cells))) << v;
        }
    }
    EXPECT_EQ(buffers[0][0], static_cast<float>(19661 * step));  // 0.3 * 65536 = 19660.8
    EXPECT_EQ(buffers[0][2], static_cast<float>(step));          // half a cell rounds up
    EXPECT_EQ(buffers[0][3], static_cast<float>(2 * step));      // 1.5 cells round up to 2
    EXPECT_EQ(buffers[1][2], 0.0f);                              // -0.5 cell rounds up to 0
    EXPECT_EQ(buffers[1][3], 1.0f);
    EXPECT_TRUE(buffers.sideChainUntouched());
}

TEST(BitCrusherTest, FullBitReductionRoundsToHalvesWithHalvesUp) {
    BitCrusher b;
    b.setParam(BitCrusher::BitReduction, 1.0f);
    EffectBuffers buffers(5);
    buffers[0] = {0.3f, 0.2f, -0.25f, -0.3f, 0.75f};
    buffers[1] = {-0.3f, -0.25f, 0.2f, 0.3f, -0.75f};
    buffers.run(b);
    EXPECT_EQ(buffers[0], (std::vector<float>{0.5f, 0.0f, 0.0f, -0.5f, 1.0f}));
    EXPECT_EQ(buffers[1], (std::vector<float>{-0.5f, 0.0f, 0.0f, 0.5f, -0.5f}));
}

// The held value starts at 0 and is renewed at frames 3, 7 and 11, where the left input is 2, 4
// and 6. A clock restarted with each block would sample at frame 8 instead of 7.
TEST(BitCrusherTest, HalfRateReductionTakesEveryFourthSampleAcrossBlocks) {
    BitCrusher b;
    b.setParam(BitCrusher::BitReduction, 1.0f);
    b.setParam(BitCrusher::RateReduction, 0.5f);
    constexpr int kFrames = 12;
    EffectBuffers buffers(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        buffers[0][i] = 0.5f * static_cast<float>(i + 1);  // 0.5, 1.0, ... on the 0.5 grid
        buffers[1][i] = -buffers[0][i];
    }
    // Blocks of 5, 5 and 2 frames: the phase carries over block boundaries.
    buffers.run(b, 0, 5);
    buffers.run(b, 5, 5);
    buffers.run(b, 10, 2);
    const std::vector<float> left = {0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6};
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(buffers[0][i], left[i]) << i;
        EXPECT_EQ(buffers[1][i], -left[i]) << i;  // both channels sample at the same instants
    }
}

// At full reduction the clock stands still, so no input sample is taken and the held 0 stays. The
// initial mix adds no dry signal, or the output would not be silent.
TEST(BitCrusherTest, FullRateReductionHoldsTheInitialSilence) {
    BitCrusher b;
    b.setParam(BitCrusher::RateReduction, 1.0f);
    EffectBuffers buffers(1000);
    for (int i = 0; i < 1000; ++i) buffers[0][i] = buffers[1][i] = (i % 7) * 0.1f - 0.3f;
    buffers.run(b);
    for (int c = 0; c < 2; ++c) {
        for (float v : buffers[c]) EXPECT_EQ(v, 0.0f);
    }
}

// 0.3 rounds to 0.5, so the left output is 0.75 * 0.3 + 0.25 * 0.5 = 0.35. Using the rounded value
// for the dry share as well would give 0.5.
TEST(BitCrusherTest, DryShareUsesTheUnroundedInput) {
    BitCrusher b;
    b.setParam(BitCrusher::BitReduction, 1.0f);
    b.setParam(BitCrusher::Mix, 0.25f);
    EffectBuffers buffers(1);
    buffers[0] = {0.3f};
    buffers[1] = {-0.3f};
    buffers.run(b);
    EXPECT_FLOAT_EQ(buffers[0][0], 0.75f * 0.3f + 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(buffers[1][0], 0.75f * -0.3f + 0.25f * -0.5f);

    b.setParam(BitCrusher::Mix, 0.0f);
    // run() replaced the input with its output, so the channel is filled again before the next
    // run.
    buffers[0] = {0.3f};
    buffers.run(b);
    EXPECT_EQ(buffers[0][0], 0.3f);
}
