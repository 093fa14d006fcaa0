// Reverb: line lengths per size, the cross-channel impulse path with its read/write delays, the
// dry path at mix 0 and the parameter mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "devices/DspContext.h"
#include "devices/dsp/DelayLine.h"
#include "devices/dsp/DspSteps.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/effects/Reverb.h"
#include "tests/support/EffectBuffers.h"

namespace {

constexpr float kQuiet = 1e-6f;

long firstSound(const std::vector<float>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::fabs(v[i]) > kQuiet) return static_cast<long>(i);
    }
    return -1;
}

// Samples of a line of the given milliseconds at 44100 Hz, halves to even.
long samples(int milliseconds) { return std::lrint(milliseconds * 44100.0 * 0.001); }

// The reverb as a plain frame loop over its lines, one read() and write() per line and frame:
// the input through the low-cut and high-cut filters into the lines, line k fed from line 7 - k.
class FrameLoopReverb {
public:
    FrameLoopReverb(float sizeX, float feedbackX, float lowCutX, float highCutX, float mixX) {
        const auto physical = [](int index, float x) {
            const ParamInfo& info = Reverb::params()[index];
            return info.toPhysical ? static_cast<float>(info.toPhysical(x)) : x;  // mix: plain
        };
        const int factor = Reverb::kSizeFactors[Reverb::sizeFromParam(sizeX)];
        for (int k = 0; k < Reverb::kLineCount; ++k) {
            lines[k] = std::make_unique<DelayLine>();
            lines[k]->setLength(static_cast<float>(Reverb::reverbLineMilliseconds[k] * factor));
        }
        feedback = physical(Reverb::Feedback, feedbackX);
        mix = physical(Reverb::Mix, mixX);
        for (int c = 0; c < 2; ++c) {
            lowCut[c].type = StateVariableType::Highpass;
            lowCut[c].frequency = physical(Reverb::LowCutFrequency, lowCutX);
            highCut[c].type = StateVariableType::Lowpass;
            highCut[c].frequency = physical(Reverb::HighCutFrequency, highCutX);
        }
    }

    void frame(float& left, float& right) {
        const float dry[2] = {left, right};
        float filtered[2];
        for (int c = 0; c < 2; ++c) filtered[c] = lowCut[c].process(highCut[c].process(dry[c]));
        const double fb = feedback;
        const double wet = mix;
        float sum[2] = {0.0f, 0.0f};
        for (int k = 0; k < Reverb::kLineCount; ++k) {
            const int c = k < Reverb::kLineCount / 2 ? 1 : 0;
            const double r = lines[Reverb::kLineCount - 1 - k]->read();
            lines[k]->write(static_cast<float>(fb * r + static_cast<double>(filtered[c]) +
                                               dspsteps::kDenormalGuard));
            sum[c] =
                static_cast<float>(sum[c] + (((1.0 - wet) * static_cast<double>(dry[c]) + r * wet) +
                                             dspsteps::kDenormalGuard));
        }
        left = static_cast<float>(sum[0] * 0.25);
        right = static_cast<float>(sum[1] * 0.25);
    }

private:
    std::array<std::unique_ptr<DelayLine>, Reverb::kLineCount> lines;
    std::array<StateVariableFilter, 2> lowCut;
    std::array<StateVariableFilter, 2> highCut;
    float feedback = 0.0f;
    float mix = 0.0f;
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ReverbTest, LeftImpulseIsHeardFirstOnTheRightThenBackOnTheLeft) {
    // Size 0: line 4 (3 ms, 132 samples) is the shortest of the left-fed lines; its output
    // reaches line 3 (13 ms, 573 samples), which is written before it is read.
    Reverb reverb;
    reverb.setParam(Reverb::Size, 0.0f);
    reverb.setParam(Reverb::Mix, 1.0f);
    EffectBuffers buffers(3000);
    buffers[0][0] = 1.0f;
    for (std::size_t at = 0; at < buffers.frames(); at += 100) buffers.run(reverb, at, 100);
    EXPECT_EQ(firstSound(buffers[1]), 132);
    EXPECT_EQ(firstSound(buffers[0]), 132 + 573 - 1);
    EXPECT_TRUE(buffers.sideChainUntouched());

    // Mirrored: a right impulse enters lines 0..3 and is heard first on the left, from the
    // shortest of them (line 0, 7 ms, one sample short); it returns to the right first through
    // the pair (3, 4), whose lengths add up to the shortest round trip.
    Reverb mirrored;
    mirrored.setParam(Reverb::Size, 0.0f);
    mirrored.setParam(Reverb::Mix, 1.0f);
    EffectBuffers right(3000);
    right[1][0] = 1.0f;
    right.run(mirrored);
    EXPECT_EQ(firstSound(right[0]), samples(7) - 1);  // line 0 is the shortest of lines 0..3
    EXPECT_EQ(firstSound(right[1]), samples(13) - 1 + samples(3));
}

// The block runner against the frame loop, bit for bit, in blocks of changing length: at
// sample rates where the lines are far longer than a block, a little longer, and one or two
// cells long, so that runs cross the lines' wraps at every offset.
TEST(ReverbTest, BlocksMatchTheFrameLoopOfTheLines) {
    struct Case {
        double sampleRate;
        float size;
        float highCut;  // below the Nyquist frequency, so that the filters stay stable
    };
    const double savedRate = DspContext::current().sampleRate;
    for (const Case& c :
         {Case{44100.0, 0.5f, 0.8f}, Case{44100.0, 0.0f, 0.8f}, Case{48000.0, 1.0f, 0.8f},
          Case{5000.0, 0.0f, 0.05f}, Case{700.0, 0.0f, 0.01f}, Case{400.0, 0.0f, 0.0f},
          Case{150.0, 0.0f, 0.0f}}) {
        DspContext::current().sampleRate = c.sampleRate;
        const float feedback = 0.7f, lowCut = 0.0f, highCut = c.highCut, mix = 0.6f;
        Reverb reverb;
        reverb.setParam(Reverb::Size, c.size);
        reverb.setParam(Reverb::Feedback, feedback);
        reverb.setParam(Reverb::LowCutFrequency, lowCut);
        reverb.setParam(Reverb::HighCutFrequency, highCut);
        reverb.setParam(Reverb::Mix, mix);
        FrameLoopReverb reference(c.size, feedback, lowCut, highCut, mix);

        std::mt19937 rng(5);
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
        std::uniform_int_distribution<int> blockLength(1, 300);
        EffectBuffers buffers(20000);
        for (int ch = 0; ch < 2; ++ch) {
            for (float& v : buffers[ch]) v = signal(rng);
        }
        std::vector<float> left = buffers[0], right = buffers[1];
        for (std::size_t at = 0; at < buffers.frames();) {
            const std::size_t n = std::min<std::size_t>(blockLength(rng), buffers.frames() - at);
            buffers.run(reverb, at, n);
            at += n;
        }
        for (std::size_t i = 0; i < buffers.frames(); ++i) {
            reference.frame(left[i], right[i]);
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << c.sampleRate;
            ASSERT_TRUE(sameBits(buffers[0][i], left[i]) && sameBits(buffers[1][i], right[i]))
                << c.sampleRate << " Hz, size " << c.size << ", frame " << i << ": "
                << buffers[0][i] << " " << buffers[1][i] << " vs " << left[i] << " " << right[i];
        }
    }
    DspContext::current().sampleRate = savedRate;
}

TEST(ReverbTest, SizeScalesEveryLine) {
    struct Case {
        float x;
        int factor;
    };
    for (const Case& c : {Case{0.0f, 1}, Case{0.25f, 1}, Case{0.2500001f, 5}, Case{0.5f, 5},
                          Case{0.75f, 10}, Case{1.0f, 10}}) {
        Reverb reverb;
        reverb.setParam(Reverb::Size, c.x);
        reverb.setParam(Reverb::Mix, 1.0f);
        const long rightFirst = samples(3 * c.factor);
        const long leftFirst = rightFirst + samples(13 * c.factor) - 1;
        EffectBuffers buffers(leftFirst + 10);
        buffers[0][0] = 1.0f;
        buffers.run(reverb);
        EXPECT_EQ(firstSound(buffers[1]), rightFirst) << c.x;
        EXPECT_EQ(firstSound(buffers[0]), leftFirst) << c.x;
    }
    EXPECT_EQ(samples(15), 662);  // 661.5 samples: halves go to even
}

TEST(ReverbTest, LineLengthsFollowTheTable) {
    // Each right-fed line k (0..3) is heard on the left one sample short of its length, after a
    // right impulse; isolating one line at a time is not possible from outside, so the four
    // arrival times are seen as steps in the left output's energy.
    Reverb reverb;
    reverb.setParam(Reverb::Size, 0.0f);
    reverb.setParam(Reverb::Mix, 1.0f);
    reverb.setParam(Reverb::LowCutFrequency, 0.0f);
    reverb.setParam(Reverb::HighCutFrequency, 1.0f);
    EffectBuffers buffers(1000);
    buffers[1][0] = 1.0f;
    buffers.run(reverb);
    for (int k = 0; k < 4; ++k) {
        const long at = samples(Reverb::reverbLineMilliseconds[k]) - 1;
        EXPECT_GT(std::fabs(buffers[0][at]), 20.0f * std::fabs(buffers[0][at - 1])) << k;
    }
}

TEST(ReverbTest, MixZeroPassesTheInputWhileTheLinesFill) {
    Reverb reverb;
    reverb.setParam(Reverb::Mix, 0.0f);
    EffectBuffers buffers(6000);
    for (int i = 0; i < 1000; ++i) {
        buffers[0][i] = 0.7f * static_cast<float>(std::sin(i * 0.01));
        buffers[1][i] = -0.4f * static_cast<float>(std::cos(i * 0.02));
    }
    const std::vector<float> left = buffers[0], right = buffers[1];
    buffers.run(reverb, 0, 3000);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_NEAR(buffers[0][i], left[i], 1e-7f + 1e-6f * std::fabs(left[i])) << i;
        ASSERT_NEAR(buffers[1][i], right[i], 1e-7f + 1e-6f * std::fabs(right[i])) << i;
    }
    // The default feedback keeps the tail going: fully wet, it is still there.
    reverb.setParam(Reverb::Mix, 1.0f);
    buffers.run(reverb, 3000, 3000);
    float tail = 0.0f;
    for (int i = 3000; i < 6000; ++i) tail = std::max(tail, std::fabs(buffers[0][i]));
    EXPECT_GT(tail, 0.01f);
}

TEST(ReverbTest, ParameterMappings) {
    struct Case {
        int index;
        float x;
        double physical;
        float back;
    };
    for (const Case& c :
         {Case{Reverb::Size, 0.25f, 0.0, 0.0f}, Case{Reverb::Size, 0.5f, 1.0, 0.5f},
          Case{Reverb::Size, 0.75f, 2.0, 1.0f}, Case{Reverb::Feedback, 0.0f, 0.5, 0.0f},
          Case{Reverb::Feedback, 1.0f, 1.0, 1.0f}, Case{Reverb::Feedback, 0.5f, 0.75, 0.5f},
          Case{Reverb::LowCutFrequency, 0.0f, 20.0, 0.0f},
          Case{Reverb::HighCutFrequency, 1.0f, 20000.0, 1.0f}}) {
        EXPECT_EQ(Reverb::params()[c.index].toPhysical(c.x), c.physical) << c.index;
        Reverb reverb;
        reverb.setParam(c.index, c.x);
        EXPECT_FLOAT_EQ(reverb.getParam(c.index), c.back) << c.index;
    }
    // Out-of-range settings stay within the three sizes.
    Reverb reverb;
    reverb.setParam(Reverb::Size, 3.0f);
    EXPECT_EQ(reverb.getParam(Reverb::Size), 1.0f);
    reverb.setParam(Reverb::Size, -1.0f);
    EXPECT_EQ(reverb.getParam(Reverb::Size), 0.0f);
}
