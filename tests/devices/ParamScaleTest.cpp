/*
 * Checks the formulas that turn a normalised setting into a physical value and back. The forward
 * curves are squares for frequencies and times, rounded steps for voices and a straight line for
 * bipolar ranges. Inverses are compared exactly where the last bit matters, since a changed
 * constant or precision would alter the values that settings read back as.
 */
#include <gtest/gtest.h>

#include "devices/ParamScale.h"

TEST(ParamScale, FrequencyAndInverse) {
    struct Case {
        float x, hz;
    };
    // The curve is 20 + 19980 x^2, so 0.25 gives 20 + 1248.75 = 1268.75 Hz.
    const Case cases[] = {{0.0f, 20.0f}, {0.5f, 5015.0f}, {1.0f, 20000.0f}, {0.25f, 1268.75f}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParamScale::frequency(c.x), c.hz) << c.x;
        // Allows a few float steps, because the inverse takes a square root; the ends of the range
        // are checked exactly below.
        EXPECT_FLOAT_EQ(ParamScale::frequencyParam(c.hz), c.x) << c.hz;
    }
    EXPECT_EQ(ParamScale::frequencyParam(20.0f), 0.0f);
    EXPECT_EQ(ParamScale::frequencyParam(20000.0f), 1.0f);
    // The single-precision 1/19980 shows in the last bit of some results.
    EXPECT_EQ(ParamScale::frequencyParam(7343.0f), 0.6054060459136963f);
    EXPECT_EQ(ParamScale::frequencyParam(16917.0f), 0.9196171164512634f);
    // The default high cut of 19980 Hz reads back just below 1.
    EXPECT_EQ(ParamScale::frequencyParam(19980.0f), 0.9994993805885315f);
}

TEST(ParamScale, EnvelopeTimeAndInverse) {
    struct Case {
        float x, ms;
    };
    // The curve is 1 + 5000 x^2, so 0.5 gives 1 + 1250 = 1251 ms, and no setting gives less than 1
    // ms.
    const Case cases[] = {{0.0f, 1.0f}, {0.5f, 1251.0f}, {1.0f, 5001.0f}, {0.1f, 51.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(ParamScale::envelopeTime(c.x), c.ms) << c.x;
        EXPECT_FLOAT_EQ(ParamScale::envelopeTimeParam(c.ms), c.x) << c.ms;
    }
    EXPECT_EQ(ParamScale::envelopeTime(0.5f), 1251.0f);
    EXPECT_EQ(ParamScale::envelopeTimeParam(1.0f), 0.0f);
    EXPECT_EQ(ParamScale::envelopeTimeParam(1251.0f), 0.5f);
    EXPECT_EQ(ParamScale::envelopeTimeParam(5001.0f), 1.0f);
    // Instrument defaults read back: 5 ms -> about 0.0283, 1.5 ms -> 0.01.
    EXPECT_EQ(ParamScale::envelopeTimeParam(5.0f), 0.02828427031636238f);
    // (1.5 - 1) x 0.0002 = 0.0001, whose root is 0.01.
    EXPECT_EQ(ParamScale::envelopeTimeParam(1.5f), 0.01f);
    // The single-precision 0.0002 shows in the last bit.
    EXPECT_EQ(ParamScale::envelopeTimeParam(11.0f), 0.04472135752439499f);
    EXPECT_EQ(ParamScale::envelopeTimeParam(26.0f), 0.0707106739282608f);
}

TEST(ParamScale, VoiceCountAndInverse) {
    struct Case {
        float x;
        int voices;
    };
    // The count is 1 plus 15x rounded to the nearest whole number: 0.03 gives 0.45 and so 1 voice,
    // 0.04 gives 0.6 and so 2, and 0.5 gives 7.5, which becomes 8 and so 9 voices.
    const Case cases[] = {{0.0f, 1},  {0.5f, 9},  {1.0f, 16}, {0.03f, 1},
                          {0.04f, 2}, {0.7f, 11}, {0.9f, 14}, {0.2f, 4}};
    // 0.7f and 0.9f lie just below 0.7 and 0.9: 15x is just below 10.5 and 13.5.
    for (const Case& c : cases) EXPECT_EQ(ParamScale::voiceCount(c.x), c.voices) << c.x;
    EXPECT_EQ(ParamScale::voiceCountParam(1), 0.0f);
    // (9 - 1) / 15, so a setting of 0.5 does not read back as 0.5.
    EXPECT_EQ(ParamScale::voiceCountParam(9), 0.5333333611488342f);
    EXPECT_EQ(ParamScale::voiceCountParam(16), 1.0f);
    // The single-precision 1/15 makes 4 voices read back slightly above 0.2.
    EXPECT_EQ(ParamScale::voiceCountParam(4), 0.20000001788139343f);
    // The rounded inverse must still lead back to its own count, or a setting read and stored
    // again would change the number of voices.
    for (int n = 1; n <= 16; ++n)
        EXPECT_EQ(ParamScale::voiceCount(ParamScale::voiceCountParam(n)), n) << n;
}

TEST(ParamScale, VibratoFrequencyAndInverse) {
    EXPECT_EQ(ParamScale::vibratoFrequency(0.0f), 7.0);
    // The curve is 7 + 70 x^2: 7 + 17.5 = 24.5.
    EXPECT_EQ(ParamScale::vibratoFrequency(0.5f), 24.5);
    EXPECT_EQ(ParamScale::vibratoFrequency(1.0f), 77.0);
    EXPECT_EQ(ParamScale::vibratoFrequencyParam(7.0), 0.0f);
    EXPECT_EQ(ParamScale::vibratoFrequencyParam(24.5), 0.5f);
    EXPECT_EQ(ParamScale::vibratoFrequencyParam(77.0), 1.0f);
    // Below 7 the radicand is negative: 0, never NaN.
    for (double v : {6.9999999, 3.0, 0.0, -10.0})
        EXPECT_EQ(ParamScale::vibratoFrequencyParam(v), 0.0f) << v;
    for (float x : {0.1f, 0.3f, 0.77f})
        EXPECT_FLOAT_EQ(ParamScale::vibratoFrequencyParam(ParamScale::vibratoFrequency(x)), x);
}

TEST(ParamScale, BipolarAndInverse) {
    struct Case {
        float x, range, value;
    };
    // The value is (2x - 1) times the range: 0.75 with a range of 15 gives 0.5 x 15 = 7.5.
    const Case cases[] = {{0.0f, 12.0f, -12.0f}, {0.5f, 12.0f, 0.0f}, {1.0f, 12.0f, 12.0f},
                          {0.0f, 24.0f, -24.0f}, {0.5f, 24.0f, 0.0f}, {1.0f, 24.0f, 24.0f},
                          {0.75f, 15.0f, 7.5f}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParamScale::bipolar(c.x, c.range), c.value) << c.x << " " << c.range;
        // An absolute tolerance, because near 0 a comparison in float steps would reject even the
        // tiny errors shown below.
        EXPECT_NEAR(ParamScale::bipolarParam(c.value, c.range), c.x, 3e-8)
            << c.value << " " << c.range;
    }
    EXPECT_EQ(ParamScale::bipolarParam(0.0f, 12.0f), 0.5f);
    EXPECT_EQ(ParamScale::bipolarParam(12.0f, 12.0f), 1.0f);
    // 1/range is rounded to single precision first, so -range does not map back to exactly 0.
    EXPECT_EQ(ParamScale::bipolarParam(-12.0f, 12.0f), -1.4901161193847656e-08f);
    // The inverse is not clamped, so the bottom of a range can read back slightly below 0.
    EXPECT_EQ(ParamScale::bipolarParam(-15.0f, 15.0f), -2.60770320892334e-08f);
}
