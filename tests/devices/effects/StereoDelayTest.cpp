// Stereo delay: tempo-synchronised line lengths, read-before-write delay, feedback with cross-feed,
// dry/wet mix, the block and batch runners against a plain frame loop, and the parameter mappings.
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

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The delay as a plain frame loop over its lines, one read() and write() per line and frame:
// each line's output through the high-cut and then the low-cut filter, fed back with cross-feed.
// Steps stay 0, so a line's length is its milliseconds.
class FrameLoopDelay {
public:
    static constexpr float kFeedback = 0.6f, kCrossFeed = 0.3f, kMix = 0.4f;

    FrameLoopDelay(float lowCut, float highCut) {
        for (int c = 0; c < 2; ++c) {
            lines[c] = std::make_unique<DelayLine>();
            lowCutFilter[c].type = StateVariableType::Highpass;
            lowCutFilter[c].frequency = lowCut;
            highCutFilter[c].type = StateVariableType::Lowpass;
            highCutFilter[c].frequency = highCut;
        }
    }

    // As the device does at the start of a block: a changed length restarts the line empty.
    void setMilliseconds(int left, int right) {
        lines[0]->setLength(static_cast<float>(left));
        lines[1]->setLength(static_cast<float>(right));
    }
    int length(int c) const { return lines[c]->length; }

    void frame(float& left, float& right) {
        const double dry[2] = {left, right};
        double echo[2];
        for (int c = 0; c < 2; ++c) {
            echo[c] = lowCutFilter[c].process(highCutFilter[c].process(lines[c]->read()));
        }
        const double fb = kFeedback, cross = kCrossFeed, wet = kMix;
        for (int c = 0; c < 2; ++c) {
            lines[c]->write(
                static_cast<float>(dry[c] + fb * ((1.0 - cross) * echo[c] + cross * echo[1 - c]) +
                                   dspsteps::kDenormalGuard));
        }
        left = static_cast<float>(echo[0] * wet + dry[0] * (1.0 - wet) + dspsteps::kDenormalGuard);
        right = static_cast<float>(echo[1] * wet + dry[1] * (1.0 - wet) + dspsteps::kDenormalGuard);
    }

private:
    std::array<std::unique_ptr<DelayLine>, 2> lines;
    std::array<StateVariableFilter, 2> lowCutFilter;
    std::array<StateVariableFilter, 2> highCutFilter;
};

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

// The block runner alone and the batch runner (a full lane group and a part-filled one), against
// the frame loop bit for bit, in blocks of random length up to 300 frames: lines of one, two and
// three cells, lines a little shorter and a little longer than a block, the two channels of a
// device at different lengths so that their wraps fall at different frames, and a length change
// halfway, which restarts that line.
TEST(StereoDelayTest, BlocksAndBatchesMatchTheFrameLoopOfTheLines) {
    struct Lengths {
        int left, right;  // milliseconds, before and after the change
        int leftAfter, rightAfter;
    };
    struct Case {
        double sampleRate;  // 1000 Hz: a cell per millisecond
        float
            highCut;  // physical; well below the Nyquist frequency, so that the filters stay stable
        std::vector<Lengths> devices;
    };
    const std::vector<Case> cases = {
        {1000.0, 100.0f, {{1, 2, 2, 1}, {2, 3, 1, 3}, {0, 1, 5, 2}, {3, 2, 2, 2}, {1, 1, 1, 4}}},
        {44100.0, 6000.0f, {{2, 7, 7, 2}, {5, 2, 5, 6}, {7, 0, 3, 7}}},
    };
    const auto physical = [](int index, float x) {
        return static_cast<float>(StereoDelay::params()[index].toPhysical(x));
    };
    const double savedRate = DspContext::current().sampleRate;
    const int savedTempo = DspContext::current().tempo;
    for (const Case& c : cases) {
        DspContext::current().sampleRate = c.sampleRate;
        DspContext::current().tempo = 120;
        const int count = static_cast<int>(c.devices.size());
        const float lowCutX = 0.0f;
        const float highCutX =
            StereoDelay::params()[StereoDelay::HighCutFrequency].toNormalised(c.highCut);
        std::vector<std::unique_ptr<StereoDelay>> alone, batched;
        std::vector<FrameLoopDelay> references;
        std::vector<EffectBuffers> aloneBuffers, batchedBuffers;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
        const std::size_t frames = 12000;
        for (int m = 0; m < count; ++m) {
            for (auto* list : {&alone, &batched}) {
                auto d = std::make_unique<StereoDelay>();
                d->setParam(StereoDelay::LeftSteps, StereoDelay::stepsParam(0));
                d->setParam(StereoDelay::RightSteps, StereoDelay::stepsParam(0));
                d->setParam(StereoDelay::LeftMilliseconds,
                            StereoDelay::millisecondsParam(c.devices[m].left));
                d->setParam(StereoDelay::RightMilliseconds,
                            StereoDelay::millisecondsParam(c.devices[m].right));
                d->setParam(StereoDelay::LowCutFrequency, lowCutX);
                d->setParam(StereoDelay::HighCutFrequency, highCutX);
                d->setParam(StereoDelay::Feedback, FrameLoopDelay::kFeedback);
                d->setParam(StereoDelay::CrossFeed, FrameLoopDelay::kCrossFeed);
                d->setParam(StereoDelay::Mix, FrameLoopDelay::kMix);
                list->push_back(std::move(d));
            }
            references.emplace_back(physical(StereoDelay::LowCutFrequency, lowCutX),
                                    physical(StereoDelay::HighCutFrequency, highCutX));
            references.back().setMilliseconds(c.devices[m].left, c.devices[m].right);
            aloneBuffers.emplace_back(frames);
            for (int ch = 0; ch < 2; ++ch) {
                for (float& v : aloneBuffers.back()[ch]) v = signal(rng);
            }
            batchedBuffers.push_back(aloneBuffers.back());
        }
        std::vector<EffectBuffers> expected = aloneBuffers;
        const auto cells = [&](int ms) {
            return std::max(1L, std::lrint(ms * c.sampleRate * 0.001));
        };
        for (int m = 0; m < count; ++m) {
            ASSERT_EQ(references[m].length(0), cells(c.devices[m].left));
            ASSERT_EQ(references[m].length(1), cells(c.devices[m].right));
        }

        std::uniform_int_distribution<int> blockLength(1, 300);
        bool changed = false;
        for (std::size_t at = 0; at < frames;) {
            const std::size_t n = std::min<std::size_t>(blockLength(rng), frames - at);
            if (!changed && at >= frames / 2) {
                changed = true;
                for (int m = 0; m < count; ++m) {
                    const Lengths& l = c.devices[m];
                    for (auto* list : {&alone, &batched}) {
                        (*list)[m]->setParam(StereoDelay::LeftMilliseconds,
                                             StereoDelay::millisecondsParam(l.leftAfter));
                        (*list)[m]->setParam(StereoDelay::RightMilliseconds,
                                             StereoDelay::millisecondsParam(l.rightAfter));
                    }
                }
            }
            std::vector<StereoDelay*> devices;
            std::vector<std::array<float*, 4>> channels(count);
            std::vector<float**> buffers;
            for (int m = 0; m < count; ++m) {
                aloneBuffers[m].run(*alone[m], at, n);
                devices.push_back(batched[m].get());
                for (int ch = 0; ch < 4; ++ch) channels[m][ch] = batchedBuffers[m][ch].data() + at;
                buffers.push_back(channels[m].data());
            }
            StereoDelay::runBatch(devices.data(), buffers.data(), count, static_cast<int>(n));
            for (int m = 0; m < count; ++m) {
                const Lengths& l = c.devices[m];
                if (changed) references[m].setMilliseconds(l.leftAfter, l.rightAfter);
                for (std::size_t i = at; i < at + n; ++i) {
                    references[m].frame(expected[m][0][i], expected[m][1][i]);
                }
            }
            at += n;
        }
        for (int m = 0; m < count; ++m) {
            const Lengths& l = c.devices[m];
            ASSERT_EQ(references[m].length(0), cells(l.leftAfter));
            ASSERT_EQ(references[m].length(1), cells(l.rightAfter));
            for (std::size_t i = 0; i < frames; ++i) {
                for (int ch = 0; ch < 2; ++ch) {
                    const float want = expected[m][ch][i];
                    ASSERT_TRUE(std::isfinite(want)) << c.sampleRate << " Hz, device " << m;
                    ASSERT_TRUE(sameBits(aloneBuffers[m][ch][i], want))
                        << c.sampleRate << " Hz, device " << m << " alone, channel " << ch
                        << ", frame " << i << ": " << aloneBuffers[m][ch][i] << " vs " << want;
                    ASSERT_TRUE(sameBits(batchedBuffers[m][ch][i], want))
                        << c.sampleRate << " Hz, device " << m << " of " << count
                        << " batched, channel " << ch << ", frame " << i << ": "
                        << batchedBuffers[m][ch][i] << " vs " << want;
                }
            }
            EXPECT_TRUE(aloneBuffers[m].sideChainUntouched());
            EXPECT_TRUE(batchedBuffers[m].sideChainUntouched());
        }
    }
    DspContext::current().sampleRate = savedRate;
    DspContext::current().tempo = savedTempo;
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
