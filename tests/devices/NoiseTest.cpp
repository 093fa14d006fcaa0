/*
 * Pins the shared noise source to exact values. A draw multiplies the 32-bit seed by 22695477,
 * keeps the wrapped product as the new seed and returns its remainder by 255, scaled to lie
 * between -1 and 1. The seed lives in DspContext and carries over from draw to draw, so each test
 * sets it before drawing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "devices/DspContext.h"

namespace {
constexpr double kInverse255 = 0.003921568859368563;  // 1/255 rounded to single precision
}  // namespace

TEST(Noise, SequenceFromSeedOne) {
    DspContext::current().noiseSeed = 1;
    // The new seed is 22695477 = 89001 x 255 + 222, hence 222.
    EXPECT_EQ(DspContext::current().nextNoise(), 222 * kInverse255);
    EXPECT_EQ(DspContext::current().noiseSeed, 22695477);
    EXPECT_EQ(DspContext::current().nextNoise(), 247 * kInverse255);
    EXPECT_EQ(DspContext::current().nextNoise(), 250 * kInverse255);
    EXPECT_NEAR(222 * kInverse255, 0.8706, 1e-4);
}

TEST(Noise, ProductWrapsAndRemainderKeepsTheSignOfTheSeed) {
    // 22695477^2 = 515084676257529 = 119927 * 2^32 + 2133350137.
    DspContext::current().noiseSeed = 22695477;
    DspContext::current().nextNoise();
    EXPECT_EQ(DspContext::current().noiseSeed, 2133350137);
    // 100 * 22695477 = 2269547700 wraps to -2025419596, whose remainder is -241.
    DspContext::current().noiseSeed = 100;
    EXPECT_EQ(DspContext::current().nextNoise(), -241 * kInverse255);
    EXPECT_EQ(DspContext::current().noiseSeed, -2025419596);
    DspContext::current().noiseSeed = -1;
    EXPECT_EQ(DspContext::current().nextNoise(), -222 * kInverse255);
}

// Odd times odd is odd, and wrapping at 2^32 keeps the lowest bit, so a seed that starts odd can
// never reach 0, where every further product would be 0.
TEST(Noise, StaysOddAndWithinBoundsOverALongRun) {
    DspContext::current().noiseSeed = 1;
    double lowest = 1.0, highest = -1.0, sum = 0.0;
    constexpr int kDraws = 2000000;
    for (int i = 0; i < kDraws; ++i) {
        const double r = DspContext::current().nextNoise();
        // Compared with 0 and not 1, because the remainder of a negative odd seed is -1.
        ASSERT_NE(DspContext::current().noiseSeed % 2, 0) << "draw " << i;
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
        sum += r;
    }
    EXPECT_GE(lowest, -254 * kInverse255);
    EXPECT_LE(highest, 254 * kInverse255);
    EXPECT_LT(highest, 1.0);
    EXPECT_GT(lowest, -1.0);
    // Both signs appear and the extremes are reached.
    EXPECT_EQ(highest, 254 * kInverse255);
    EXPECT_EQ(lowest, -254 * kInverse255);
    EXPECT_NEAR(sum / kDraws, 0.0, 0.01);
}

// Skipping ahead lands where drawing one value at a time does, also past 2^32 draws (the
// multiplier's powers repeat with a period that divides 2^32).
TEST(Noise, SeedAfterSkippingIsTheSeedAfterDrawing) {
    for (const int seed : {1, -1, 100, 22695477}) {
        DspContext::current().noiseSeed = seed;
        std::uint64_t drawn = 0;
        // Must stay in ascending order: drawn carries over from one count to the next, and the
        // loop below can only move forward.
        for (const std::uint64_t draws : {0u, 1u, 2u, 3u, 254u, 1000u, 65537u}) {
            while (drawn < draws) {
                DspContext::current().nextNoise();
                ++drawn;
            }
            EXPECT_EQ(DspContext::noiseSeedAfter(seed, draws), DspContext::current().noiseSeed)
                << seed << " " << draws;
            // A further 2^32 draws must lead back to the same seed, which is checked without
            // drawing them.
            EXPECT_EQ(DspContext::noiseSeedAfter(seed, draws + (std::uint64_t{1} << 32)),
                      DspContext::current().noiseSeed)
                << seed << " " << draws;
        }
    }
}
