// Compressor: look-ahead delay, gain computer, attack and release ramps, side-chain detection,
// the block and batch runners against a plain frame loop, and the parameter mappings.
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
#include "devices/dsp/DspMath.h"
#include "devices/effects/Compressor.h"
#include "tests/support/EffectBuffers.h"

namespace {

constexpr int kLookAhead = 87;  // a 2 ms line of 88 samples, written before it is read

// Gain for an envelope above the threshold, from the decibel settings.
double compressedGain(double envelope, double thresholdDb, double ratio) {
    const double t = std::exp2(thresholdDb / 6.0);
    return (t + (envelope - t) / ratio) / envelope;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Normalised settings of one compressor, in the order of the parameter table.
using Settings = std::array<float, Compressor::ParamCount>;

// The compressor as a plain frame loop over its look-ahead lines, one write() and then one
// read() per line and frame, from the physical settings the parameter table gives.
class FrameLoopCompressor {
public:
    explicit FrameLoopCompressor(const Settings& x) {
        const auto physical = [&x](int index) {
            return static_cast<float>(Compressor::params()[index].toPhysical(x[index]));
        };
        const auto gain = [](float dB) {
            return dspmath::exp2(dB * static_cast<double>(0.16666667f));
        };
        for (auto& line : lines) {
            line = std::make_unique<DelayLine>();
            line->setLength(Compressor::kLookAheadMilliseconds);
        }
        detect = physical(Compressor::SideChain) != 0.0f ? 2 : 0;
        gIn = gain(physical(Compressor::InputGain));
        gOut = gain(physical(Compressor::OutputGain));
        gThreshold = gain(physical(Compressor::Threshold));
        ratio = physical(Compressor::Ratio);
        const double msPerSample = 1000.0 / DspContext::current().sampleRate;
        attackStep = static_cast<float>(msPerSample / physical(Compressor::Attack));
        releaseStep = msPerSample / physical(Compressor::Release);
    }

    int length() const { return lines[0]->length; }

    // Frame i of the four channels, in place.
    void frame(EffectBuffers& buffers, std::size_t i) {
        double delayed[2];
        for (int c = 0; c < 2; ++c) {
            lines[c]->write(static_cast<float>(static_cast<double>(buffers[c][i]) * gIn));
            delayed[c] = lines[c]->read();
        }
        const double peak = std::max(std::fabs(static_cast<double>(buffers[detect][i]) * gIn),
                                     std::fabs(static_cast<double>(buffers[detect + 1][i]) * gIn));
        envelope = static_cast<float>(peak > envelope ? std::min(envelope + attackStep, peak)
                                                      : std::max(envelope - releaseStep, peak));
        const double gain = envelope > gThreshold
                                ? gOut * (gThreshold + (envelope - gThreshold) / ratio) / envelope
                                : gOut;
        for (int c = 0; c < 2; ++c) buffers[c][i] = static_cast<float>(delayed[c] * gain);
    }

private:
    std::array<std::unique_ptr<DelayLine>, 2> lines;
    int detect = 0;
    double gIn = 1.0, gOut = 1.0, gThreshold = 1.0, ratio = 2.0;
    double attackStep = 0.0, releaseStep = 0.0;
    float envelope = 0.0f;
};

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

// The block runner alone and the batch runner, against the frame loop bit for bit, in blocks of
// random length up to 300 frames, with look-ahead lines of one, two and three cells and of 88
// (shorter than a block). Three settings, one listening to the side-chain, run side by side.
TEST(CompressorTest, BlocksAndBatchesMatchTheFrameLoopOfTheLines) {
    struct Rate {
        double sampleRate;
        int cells;
    };
    // side chain, input gain, threshold, ratio, attack, release, output gain
    const std::vector<Settings> settings = {
        {0.0f, 0.6f, 0.6f, 0.4f, 0.01f, 0.05f, 0.55f},
        {1.0f, 0.5f, 0.7f, 0.8f, 0.0f, 0.02f, 0.5f},
        {0.0f, 0.8f, 0.3f, 0.2f, 0.03f, 0.0f, 0.4f},
    };
    const int count = static_cast<int>(settings.size());
    const double savedRate = DspContext::current().sampleRate;
    for (const Rate& rate : {Rate{500.0, 1}, Rate{1000.0, 2}, Rate{1500.0, 3}, Rate{44100.0, 88}}) {
        DspContext::current().sampleRate = rate.sampleRate;
        std::vector<std::unique_ptr<Compressor>> alone, batched;
        std::vector<FrameLoopCompressor> references;
        std::vector<EffectBuffers> aloneBuffers, batchedBuffers;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
        std::uniform_real_distribution<float> level(0.0f, 2.0f);
        const std::size_t frames = 8000;
        for (int m = 0; m < count; ++m) {
            for (auto* list : {&alone, &batched}) {
                list->push_back(std::make_unique<Compressor>());
                for (int i = 0; i < Compressor::ParamCount; ++i) {
                    list->back()->setParam(i, settings[m][i]);
                }
            }
            references.emplace_back(settings[m]);
            ASSERT_EQ(references.back().length(), rate.cells) << rate.sampleRate;
            // Noise whose level changes every few hundred frames, so the envelope rises and falls.
            EffectBuffers buffers(frames);
            for (std::size_t i = 0; i < frames; i += 250) {
                const float gain = level(rng);
                for (std::size_t j = i; j < std::min(frames, i + 250); ++j) {
                    for (int ch = 0; ch < 4; ++ch) buffers[ch][j] = gain * signal(rng);
                }
            }
            aloneBuffers.push_back(buffers);
            batchedBuffers.push_back(buffers);
        }
        std::vector<EffectBuffers> expected = aloneBuffers;
        for (int m = 0; m < count; ++m) {
            for (std::size_t i = 0; i < frames; ++i) references[m].frame(expected[m], i);
        }

        std::uniform_int_distribution<int> blockLength(1, 300);
        for (std::size_t at = 0; at < frames;) {
            const std::size_t n = std::min<std::size_t>(blockLength(rng), frames - at);
            std::vector<Compressor*> devices;
            std::vector<std::array<float*, 4>> channels(count);
            std::vector<float**> buffers;
            for (int m = 0; m < count; ++m) {
                aloneBuffers[m].run(*alone[m], at, n);
                devices.push_back(batched[m].get());
                for (int ch = 0; ch < 4; ++ch) channels[m][ch] = batchedBuffers[m][ch].data() + at;
                buffers.push_back(channels[m].data());
            }
            Compressor::runBatch(devices.data(), buffers.data(), count, static_cast<int>(n));
            at += n;
        }
        for (int m = 0; m < count; ++m) {
            for (std::size_t i = 0; i < frames; ++i) {
                for (int ch = 0; ch < 4; ++ch) {
                    const float want = expected[m][ch][i];
                    ASSERT_TRUE(sameBits(aloneBuffers[m][ch][i], want))
                        << rate.sampleRate << " Hz, device " << m << " alone, channel " << ch
                        << ", frame " << i << ": " << aloneBuffers[m][ch][i] << " vs " << want;
                    ASSERT_TRUE(sameBits(batchedBuffers[m][ch][i], want))
                        << rate.sampleRate << " Hz, device " << m << " batched, channel " << ch
                        << ", frame " << i << ": " << batchedBuffers[m][ch][i] << " vs " << want;
                }
            }
        }
    }
    DspContext::current().sampleRate = savedRate;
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
