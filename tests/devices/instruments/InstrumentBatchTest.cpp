// The instruments that run in batches give, bit for bit, what each gives run alone, and draw the
// same noise values, each in its own audio context.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"

namespace {

constexpr int kMaxBlock = 300;  // over two of the voices' 128-frame chunks

struct TrackBuffers {
    std::array<std::vector<float>, 4> channels;
    std::array<float*, 4> pointers{};
    TrackBuffers() {
        for (int c = 0; c < 4; ++c) {
            channels[c].assign(kMaxBlock, 0.0f);
            pointers[c] = channels[c].data();
        }
    }
};

// Settings for device m of a batch: short envelopes, so that notes end within the render; one
// device plays up to 16 unison voices a note (more than any lane job holds) and one sounds its
// noise, where the kind has it.
float settingFor(const DeviceKind& kind, int param, int m, std::mt19937& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const std::string name(kind.params()[param].name);
    if (name == "voiceCount") return m == 3 ? 1.0f : 0.1f * unit(rng);
    if (name == "noiseVolume") return m == 2 ? 0.5f : 0.0f;
    if (name == "filterType") return static_cast<float>(m % 4) / 3.0f;
    if (name.find("Release") != std::string::npos) return 0.1f * unit(rng);
    if (name.find("Attack") != std::string::npos || name.find("Decay") != std::string::npos)
        return 0.2f * unit(rng);
    return unit(rng);
}

class InstrumentBatchTest : public ::testing::TestWithParam<const DeviceKind*> {};

std::vector<const DeviceKind*> batchedInstruments() {
    std::vector<const DeviceKind*> kinds;
    for (const DeviceKind& kind : DeviceKind::all())
        if (kind.instrument && kind.runBatch != nullptr) kinds.push_back(&kind);
    return kinds;
}

// Batches of one, of three and of nine instruments; blocks of 1 to 300 frames, most with no event
// and some with notes starting or ending at their first frame or inside them.
TEST_P(InstrumentBatchTest, BatchMatchesEachInstrumentRunAlone) {
    const DeviceKind& kind = *GetParam();
    for (const int count : {1, 3, 9}) {
        std::mt19937 rng(static_cast<unsigned>(count) + 100 * static_cast<unsigned>(kind.id));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<std::unique_ptr<Device>> alone, batched;
        std::vector<DspContext> aloneAudio(count), batchedAudio(count);
        std::vector<Device*> devices;
        std::vector<DspContext*> contexts;
        std::vector<TrackBuffers> aloneBuffers(count), batchedBuffers(count);
        std::vector<float**> pointers;
        for (int m = 0; m < count; ++m) {
            // Each device works in a context of its own, and both copies draw the same values.
            aloneAudio[m].noiseSeed = batchedAudio[m].noiseSeed = 1 + 7919 * m;
            {
                const DspContext::Scope scope(aloneAudio[m]);
                alone.push_back(kind.create());
            }
            {
                const DspContext::Scope scope(batchedAudio[m]);
                batched.push_back(kind.create());
            }
            for (int p = 0; p < alone[m]->numParams; ++p) {
                const float x = settingFor(kind, p, m, rng);
                alone[m]->setParam(p, x);
                batched[m]->setParam(p, x);
            }
            devices.push_back(batched[m].get());
            contexts.push_back(&batchedAudio[m]);
            pointers.push_back(batchedBuffers[m].pointers.data());
        }
        int frames = 0;
        for (int block = 0; block < 120; ++block) {
            const int n = std::uniform_int_distribution<int>(1, kMaxBlock)(rng);
            for (int m = 0; m < count; ++m) {
                if (unit(rng) >= 0.3f) continue;
                const int note = std::uniform_int_distribution<int>(40, 80)(rng);
                const int at = unit(rng) < 0.5f ? 0 : static_cast<int>(unit(rng) * 2.0f * n);
                const bool on = unit(rng) < 0.6f;
                for (Device* device : {alone[m].get(), batched[m].get()}) {
                    if (on) {
                        device->noteOn(note, 100, at);
                    } else {
                        device->noteOff(note, at);
                    }
                }
            }
            for (int m = 0; m < count; ++m) {
                const DspContext::Scope scope(aloneAudio[m]);
                float** at = aloneBuffers[m].pointers.data();
                alone[m]->run(0.0, at, at, n);
            }
            kind.runBatch(devices.data(), pointers.data(), contexts.data(), count, n);
            for (int m = 0; m < count; ++m) {
                const std::string where = std::string(kind.name) + ", " + std::to_string(count) +
                                          " instruments, instrument " + std::to_string(m) +
                                          ", block at frame " + std::to_string(frames);
                ASSERT_EQ(batchedAudio[m].noiseSeed, aloneAudio[m].noiseSeed) << where;
                for (int c = 0; c < 2; ++c) {
                    ASSERT_EQ(std::memcmp(aloneBuffers[m].channels[c].data(),
                                          batchedBuffers[m].channels[c].data(), sizeof(float) * n),
                              0)
                        << where << ", channel " << c;
                }
            }
            frames += n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, InstrumentBatchTest, ::testing::ValuesIn(batchedInstruments()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
