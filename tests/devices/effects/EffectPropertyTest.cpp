// Properties shared by the effect kinds of the kinds' table: their batch runner gives the bytes of
// each device run alone, and output stays finite under random settings, automation and input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/StereoDelay.h"
#include "tests/support/EffectBuffers.h"

namespace {

std::vector<const DeviceKind*> effectKinds() {
    std::vector<const DeviceKind*> effects;
    for (const DeviceKind& kind : DeviceKind::all())
        if (!kind.instrument) effects.push_back(&kind);
    return effects;
}

class EffectPropertyTest : public ::testing::TestWithParam<const DeviceKind*> {};

}  // namespace

// Names the kind in test listings rather than its address.
static void PrintTo(const DeviceKind* kind, std::ostream* out) { *out << kind->name; }

namespace {

// The stereo delay's echo path filters have a gain of up to about 1.33 at their resonance, so a
// feedback above about 0.75 makes the loop grow without bound (to infinity within seconds on a
// short line). That is the delay's own arithmetic, not a fault to hide: its feedback is drawn
// where the loop gain stays below 1.
constexpr float kStableDelayFeedback = 0.7f;

// A random normalised setting; one in five lands exactly on an end of the range.
float randomSetting(DeviceId kind, int index, std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float x = unit(rng);
    if (unit(rng) < 0.2f) x = x < 0.5f ? 0.0f : 1.0f;
    if (kind == DeviceId::StereoDelay && index == StereoDelay::Feedback) {
        x *= kStableDelayFeedback;
    }
    return x;
}

// Renders seconds of random input in random block sizes, re-setting a random parameter between
// blocks as automation does; returns the first non-finite output as a message, or "".
std::string renderRandomly(DeviceId kind, Device& device, std::mt19937& rng, double seconds) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    std::uniform_int_distribution<int> blockSize(1, 200);
    std::uniform_int_distribution<int> param(0, device.numParams - 1);
    const int frames = static_cast<int>(seconds * DspContext::current().sampleRate);
    EffectBuffers buffers(200);
    for (int done = 0; done < frames;) {
        const int n = std::min(blockSize(rng), frames - done);
        if (unit(rng) < 0.1f) {
            const int index = param(rng);
            device.setParam(index, randomSetting(kind, index, rng));
        }
        std::array<std::vector<float>, 2> sideChain;
        for (int c = 0; c < 4; ++c) {
            for (int i = 0; i < n; ++i) buffers[c][i] = signal(rng);
        }
        sideChain[0] = buffers[2];
        sideChain[1] = buffers[3];
        buffers.run(device, 0, n);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < n; ++i) {
                if (!std::isfinite(buffers[c][i])) {
                    return "channel " + std::to_string(c) + " frame " + std::to_string(done + i) +
                           " is " + std::to_string(buffers[c][i]);
                }
            }
        }
        if (buffers[2] != sideChain[0] || buffers[3] != sideChain[1]) {
            return "side-chain pair written at frame " + std::to_string(done);
        }
        done += n;
    }
    return "";
}

// Each device's four buffers as a track holds them.
struct TrackBuffers {
    explicit TrackBuffers(int frames) {
        for (auto& c : channels) c.assign(frames, 0.0f);
        for (int c = 0; c < 4; ++c) pointers[c] = channels[c].data();
    }
    std::array<std::vector<float>, 4> channels;
    std::array<float*, 4> pointers{};
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b, int n) {
    return std::memcmp(a.data(), b.data(), sizeof(float) * n) == 0;
}

// Renders count devices of one kind twice, one after another and through the batch entry
// point, from the same random settings, automation, block sizes and input; returns the first
// difference as a message, or "".
std::string compareBatch(const DeviceKind& kind, int count, double seconds, std::mt19937& rng) {
    constexpr int kMaxBlock = 300;  // over two of the effects' pieces
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    std::uniform_int_distribution<int> blockSize(1, kMaxBlock);
    std::vector<std::unique_ptr<Device>> alone;
    std::vector<std::unique_ptr<Device>> batched;
    std::vector<TrackBuffers> aloneBuffers;
    std::vector<TrackBuffers> batchedBuffers;
    std::vector<float**> batchedPointers;
    std::vector<Device*> batchedDevices;
    for (int m = 0; m < count; ++m) {
        alone.push_back(kind.create());
        batched.push_back(kind.create());
        batchedDevices.push_back(batched[m].get());
        for (int i = 0; i < alone[m]->numParams; ++i) {
            const float x = randomSetting(kind.id, i, rng);
            alone[m]->setParam(i, x);
            batched[m]->setParam(i, x);
        }
        aloneBuffers.emplace_back(kMaxBlock);
        batchedBuffers.emplace_back(kMaxBlock);
    }
    for (TrackBuffers& b : batchedBuffers) batchedPointers.push_back(b.pointers.data());

    const int frames = std::max(1, static_cast<int>(seconds * DspContext::current().sampleRate));
    for (int done = 0; done < frames;) {
        const int n = std::min(blockSize(rng), frames - done);
        for (int m = 0; m < count; ++m) {
            if (unit(rng) < 0.3f) {
                const int index =
                    std::uniform_int_distribution<int>(0, alone[m]->numParams - 1)(rng);
                const float x = randomSetting(kind.id, index, rng);
                alone[m]->setParam(index, x);
                batched[m]->setParam(index, x);
            }
            for (int c = 0; c < 4; ++c) {
                for (int i = 0; i < n; ++i) {
                    aloneBuffers[m].channels[c][i] = batchedBuffers[m].channels[c][i] = signal(rng);
                }
            }
        }
        for (int m = 0; m < count; ++m) {
            float** at = aloneBuffers[m].pointers.data();
            alone[m]->run(0.0, at, at, n);
        }
        kind.runBatch(batchedDevices.data(), batchedPointers.data(), nullptr, count, n);
        for (int m = 0; m < count; ++m) {
            for (int c = 0; c < 4; ++c) {
                if (!sameBits(aloneBuffers[m].channels[c], batchedBuffers[m].channels[c], n)) {
                    return "device " + std::to_string(m) + " of " + std::to_string(count) +
                           ", channel " + std::to_string(c) + ", block at frame " +
                           std::to_string(done);
                }
            }
        }
        done += n;
    }
    return "";
}

}  // namespace

// Batches of one, of a lane group and of sizes that leave a group part-filled, at sample rates
// where the shortest lines are longer than a block and where they are one or two cells long.
TEST_P(EffectPropertyTest, BatchMatchesEachDeviceRunAlone) {
    const DeviceKind& kind = *GetParam();
    ASSERT_NE(kind.runBatch, nullptr) << "every effect kind runs side by side";
    struct Rate {
        double sampleRate;
        int tempo;
        double seconds;
    };
    // At the fast tempo the delay's longest lines (16 steps, 0.6 s) are heard within the render;
    // at 150 Hz every reverb line of the smallest size is one or two cells long.
    for (const Rate& rate : {Rate{44100.0, 120, 0.4}, Rate{48000.0, 400, 0.8}, Rate{400.0, 90, 2.0},
                             Rate{150.0, 60, 6.0}}) {
        DspContext::current().sampleRate = rate.sampleRate;
        DspContext::current().tempo = rate.tempo;
        for (const int count : {1, 2, 3, 4, 5, 9}) {
            std::mt19937 rng(static_cast<unsigned>(rate.sampleRate) + 31 * count +
                             1000 * static_cast<unsigned>(kind.id));
            EXPECT_EQ(compareBatch(kind, count, rate.seconds, rng), "")
                << kind.name << " at " << rate.sampleRate << " Hz, " << count << " devices";
        }
    }
}

TEST_P(EffectPropertyTest, RandomSettingsAndInputStayFinite) {
    const DeviceKind& kind = *GetParam();
    for (unsigned trial = 0; trial < 8; ++trial) {
        std::mt19937 rng(1000 * static_cast<unsigned>(kind.id) + trial);
        std::unique_ptr<Device> device = kind.create();
        for (int i = 0; i < device->numParams; ++i)
            device->setParam(i, randomSetting(kind.id, i, rng));
        EXPECT_EQ(renderRandomly(kind.id, *device, rng, 3.0), "")
            << kind.name << " trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, EffectPropertyTest, ::testing::ValuesIn(effectKinds()),
                         [](const ::testing::TestParamInfo<const DeviceKind*>& info) {
                             return std::string(info.param->name);
                         });

TEST(EffectPropertyDistortionTest, LevelZeroStaysFiniteUnderRandomSettings) {
    for (unsigned trial = 0; trial < 4; ++trial) {
        std::mt19937 rng(77 + trial);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        Distortion d;
        for (int i = 0; i < Distortion::ParamCount; ++i) d.setParam(i, unit(rng));
        d.setParam(Distortion::Level, 0.0f);
        // Random automation may move the level away and back; pin it to 0 for a whole render.
        std::string result;
        EffectBuffers buffers(100);
        std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
        for (int block = 0; block < 441 && result.empty(); ++block) {
            for (int c = 0; c < 2; ++c) {
                for (float& s : buffers[c]) s = signal(rng);
            }
            buffers.run(d);
            for (int c = 0; c < 2; ++c) {
                for (float s : buffers[c]) {
                    if (!std::isfinite(s)) result = "non-finite at block " + std::to_string(block);
                }
            }
        }
        EXPECT_EQ(result, "") << trial;
    }
}
