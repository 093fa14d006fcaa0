// Distortion: drive curve, the three shaping modes, clipping, dry/wet mix and the level-0 guard.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "devices/dsp/DspMath.h"
#include "devices/effects/Distortion.h"
#include "tests/support/EffectBuffers.h"

namespace {

// Runs one block with the same samples on both channels and returns channel 0, after checking
// that channel 1 matches and that the side-chain pair is untouched.
std::vector<float> process(Distortion& d, const std::vector<float>& input) {
    EffectBuffers buffers(input.size());
    buffers[0] = input;
    buffers[1] = input;
    buffers.run(d);
    EXPECT_EQ(buffers[0], buffers[1]);
    EXPECT_TRUE(buffers.sideChainUntouched());
    return buffers[0];
}

float processOne(Distortion& d, float sample) { return process(d, {sample})[0]; }

}  // namespace

TEST(DistortionTest, DefaultsScaleByLevelAndClip) {
    Distortion d;
    const std::vector<float> out = process(d, {0.4f, 1.0f, -1.0f, 0.0f});
    EXPECT_FLOAT_EQ(out[0], 0.4f);
    EXPECT_EQ(out[1], 0.8f);
    EXPECT_EQ(out[2], -0.8f);
    EXPECT_EQ(out[3], 0.0f);
}

struct ShapeCase {
    float modeParam;
    float foldAmount;
    float input;  // with drive 0.2 and level 1 this is also the shaper's input v
    float expected;
};

class DistortionShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DistortionShapeTest, ShapesThenClips) {
    const ShapeCase& c = GetParam();
    Distortion d;
    d.setParam(Distortion::Level, 1.0f);
    d.setParam(Distortion::FoldAmount, c.foldAmount);
    d.setParam(Distortion::Mode, c.modeParam);
    EXPECT_FLOAT_EQ(processOne(d, c.input), c.expected);
}

const float kScaledHalf = static_cast<float>(0.5 * static_cast<double>(dspmath::kPiF) * 0.5);

INSTANTIATE_TEST_SUITE_P(
    Modes, DistortionShapeTest,
    ::testing::Values(
        // Fold reflects once around ±1; the result is clipped afterwards.
        ShapeCase{0.0f, 1.0f, 1.5f, 0.5f}, ShapeCase{0.0f, 1.0f, -1.5f, -0.5f},
        ShapeCase{0.0f, 1.0f, 3.5f, -1.0f}, ShapeCase{0.0f, 1.0f, -3.5f, 1.0f},
        ShapeCase{0.0f, 0.5f, 2.0f, 0.5f}, ShapeCase{0.0f, 1.0f, 0.7f, 0.7f},
        // Fold without a fold amount is a hard clip.
        ShapeCase{0.0f, 0.0f, 1.5f, 1.0f}, ShapeCase{0.0f, 0.0f, -3.0f, -1.0f},
        // Scaled clip multiplies by pi/2 (single-precision pi).
        ShapeCase{0.5f, 0.0f, 0.5f, kScaledHalf}, ShapeCase{0.5f, 0.0f, 0.64f, 1.0f},
        ShapeCase{0.5f, 0.0f, -0.64f, -1.0f}, ShapeCase{0.5f, 1.0f, 1.5f, 1.0f},
        // Cube keeps the sign.
        ShapeCase{1.0f, 0.0f, -0.5f, -0.125f}, ShapeCase{1.0f, 0.0f, 2.0f, 1.0f},
        ShapeCase{1.0f, 1.0f, 0.5f, 0.125f},
        // A mode beyond Cube (x = 1.5 stores 3) leaves v alone: only the clip acts.
        ShapeCase{1.5f, 1.0f, 1.5f, 1.0f}, ShapeCase{1.5f, 1.0f, 0.3f, 0.3f}));

TEST(DistortionTest, ModeParameterRoundsHalvesToEven) {
    struct Case {
        float x;
        DistortionMode mode;
    };
    for (const Case& c :
         {Case{0.0f, DistortionMode::Fold}, Case{0.25f, DistortionMode::Fold},
          Case{0.2500001f, DistortionMode::ScaledClip}, Case{0.5f, DistortionMode::ScaledClip},
          Case{0.7499999f, DistortionMode::ScaledClip}, Case{0.75f, DistortionMode::Cube},
          Case{1.0f, DistortionMode::Cube}}) {
        Distortion d;
        d.setParam(Distortion::Mode, c.x);
        EXPECT_EQ(d.getParam(Distortion::Mode), static_cast<int>(c.mode) * 0.5f) << c.x;
    }
}

TEST(DistortionTest, DriveGainHasItsKneeAtPointTwo) {
    struct Case {
        float drive;
        double gain;
    };
    // A small input stays below the clip even at gain 81, so the output is gain times input.
    constexpr float kInput = 0.01f;
    for (const Case& c : {Case{0.0f, 0.8}, Case{0.1f, 0.9}, Case{0.2f, 1.0}, Case{0.3f, 2.25},
                          Case{0.6f, 21.0}, Case{1.0f, 81.0}}) {
        Distortion d;
        d.setParam(Distortion::Level, 1.0f);
        d.setParam(Distortion::Drive, c.drive);
        EXPECT_NEAR(processOne(d, kInput), c.gain * kInput, 1e-6 * c.gain) << c.drive;
    }
    // Exactly at the knee the gain is 1 without rounding error.
    Distortion knee;
    knee.setParam(Distortion::Level, 1.0f);
    EXPECT_EQ(processOne(knee, 0.3f), 0.3f);
}

TEST(DistortionTest, DryShareIsTheInputDividedByLevel) {
    Distortion d;
    d.setParam(Distortion::Mix, 0.0f);
    const std::vector<float> out = process(d, {0.4f, 2.0f, -3.0f});
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 2.5f);  // the dry path is not clipped
    EXPECT_FLOAT_EQ(out[2], -3.75f);

    d.setParam(Distortion::Mix, 0.5f);
    EXPECT_FLOAT_EQ(processOne(d, 1.0f), 0.5f * 0.8f + 0.5f * 1.25f);
}

TEST(DistortionTest, LevelZeroGivesSilenceInsteadOfNonFiniteValues) {
    Distortion d;
    d.setParam(Distortion::Level, 0.0f);
    for (float mix : {1.0f, 0.5f, 0.0f}) {
        d.setParam(Distortion::Mix, mix);
        for (float sample : process(d, {0.0f, 0.5f, -1.0f, 1e-30f})) {
            EXPECT_EQ(sample, 0.0f) << "mix " << mix;
        }
    }
    d.setParam(Distortion::Level, -0.0f);
    EXPECT_EQ(processOne(d, 1.0f), 0.0f);

    // Back to a real level, the effect works as before.
    d.setParam(Distortion::Level, 0.8f);
    d.setParam(Distortion::Mix, 1.0f);
    EXPECT_EQ(processOne(d, 1.0f), 0.8f);
}
