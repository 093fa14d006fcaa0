// Times each effect kind on 100-frame blocks with settings like the shipped song's, one
// instance after another and, where the kind has one, through its batch entry point; then prints
// a hash of the effects' output under random settings, automation, block sizes and sample rates,
// so that two builds can be compared bit for bit. Usage: songsynth_effect_bench [seconds]
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "devices/effects/BitCrusher.h"
#include "devices/effects/Compressor.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/Equalizer.h"
#include "devices/effects/Reverb.h"
#include "devices/effects/StereoDelay.h"

namespace {

constexpr int kBlockFrames = 100;
constexpr int kInstances = 16;  // a few tracks' worth, as the song has
constexpr int kRounds = 5;

struct Setting {
    int index;
    double physical;
};

struct Kind {
    DeviceId id;
    std::vector<Setting> settings;
};

// Settings taken from the shipped song's tracks, per effect kind.
const std::array<Kind, 6>& songSettings() {
    static const std::array<Kind, 6> table = {{
        {DeviceId::Distortion,
         {{Distortion::Drive, 0.35},
          {Distortion::Level, 0.7},
          {Distortion::FoldAmount, 0.5},
          {Distortion::Mix, 0.25}}},
        {DeviceId::Equalizer,
         {{Equalizer::LowCutFrequency, 30.0},
          {Equalizer::Band1Frequency, 60.0},
          {Equalizer::Band1Gain, 3.0},
          {Equalizer::Band2Frequency, 400.0},
          {Equalizer::Band2Gain, -4.0},
          {Equalizer::Band3Frequency, 4000.0},
          {Equalizer::Band3Gain, 2.0}}},
        {DeviceId::BitCrusher,
         {{BitCrusher::BitReduction, 0.3},
          {BitCrusher::RateReduction, 0.1},
          {BitCrusher::Mix, 0.3}}},
        {DeviceId::StereoDelay,
         {{StereoDelay::LeftSteps, 3},
          {StereoDelay::RightSteps, 4},
          {StereoDelay::LowCutFrequency, 300.0},
          {StereoDelay::HighCutFrequency, 6000.0},
          {StereoDelay::Feedback, 0.35},
          {StereoDelay::CrossFeed, 0.3},
          {StereoDelay::Mix, 0.22}}},
        {DeviceId::Compressor,
         {{Compressor::Threshold, -12.0},
          {Compressor::Ratio, 3.0},
          {Compressor::Attack, 4.0},
          {Compressor::Release, 120.0},
          {Compressor::OutputGain, 2.0}}},
        {DeviceId::Reverb,
         {{Reverb::Size, 1.0},
          {Reverb::Feedback, 0.8},
          {Reverb::LowCutFrequency, 300.0},
          {Reverb::HighCutFrequency, 7000.0},
          {Reverb::Mix, 0.18}}},
    }};
    return table;
}

void applySettings(const DeviceKind& kind, Device& device) {
    const std::span<const ParamInfo> table = kind.params();
    for (const Kind& song : songSettings()) {
        if (song.id != kind.id) continue;
        for (const Setting& s : song.settings) {
            const ParamInfo& info = table[s.index];
            device.setParam(s.index, info.toNormalised ? info.toNormalised(s.physical)
                                                       : static_cast<float>(s.physical));
        }
    }
}

// The four buffers of each instance, filled with noise.
struct Buffers {
    explicit Buffers(int count, std::mt19937& rng) : data(count * 4 * kBlockFrames) {
        std::uniform_real_distribution<float> signal(-0.5f, 0.5f);
        for (float& v : data) v = signal(rng);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < 4; ++c) channels[i][c] = &data[(i * 4 + c) * kBlockFrames];
            pointers[i] = channels[i].data();
        }
    }
    std::vector<float> data;
    std::array<std::array<float*, 4>, kInstances> channels{};
    std::array<float**, kInstances> pointers{};
};

// The thread's processor time: on a shared machine, wall time counts other processes too.
double cpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Nanoseconds per frame and instance over the given audio time, one instance after another or
// in one batch.
double timeKind(const DeviceKind& kind, double seconds, bool batch) {
    std::mt19937 rng(3);
    std::vector<std::unique_ptr<Device>> devices;
    std::array<Device*, kInstances> raw{};
    for (int i = 0; i < kInstances; ++i) {
        devices.push_back(kind.create());
        applySettings(kind, *devices.back());
        raw[i] = devices.back().get();
    }
    Buffers buffers(kInstances, rng);
    std::vector<float> noise(buffers.data.size() * 4);
    std::uniform_real_distribution<float> signal(-0.5f, 0.5f);
    for (float& v : noise) v = signal(rng);
    const int blocks = static_cast<int>(seconds * DspContext::current().sampleRate / kBlockFrames);
    const double start = cpuNanoseconds();
    for (int b = 0; b < blocks; ++b) {
        if (batch) {
            kind.runBatch(raw.data(), buffers.pointers.data(), nullptr, kInstances, kBlockFrames);
        } else {
            for (int i = 0; i < kInstances; ++i) {
                devices[i]->run(0.0, buffers.pointers[i], buffers.pointers[i], kBlockFrames);
            }
        }
        // Fresh input every block, as a track's instruments give.
        const std::size_t offset = (b * 37u) % (noise.size() - buffers.data.size());
        std::copy_n(noise.begin() + offset, buffers.data.size(), buffers.data.begin());
    }
    return (cpuNanoseconds() - start) / (static_cast<double>(blocks) * kBlockFrames * kInstances);
}

std::uint64_t fnv(std::uint64_t hash, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) {
        hash ^= (bits >> (8 * b)) & 0xffu;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Hash of every output sample of random renders: random settings over the whole range,
// automation between blocks, random block sizes, three sample rates and tempi.
std::uint64_t outputHash(const DeviceKind& kind) {
    const DeviceId id = kind.id;
    std::uint64_t hash = 14695981039346656037ull;
    const double savedRate = DspContext::current().sampleRate;
    const int savedTempo = DspContext::current().tempo;
    for (const double rate : {44100.0, 48000.0, 400.0, 150.0}) {
        DspContext::current().sampleRate = rate;
        DspContext::current().tempo = rate == 48000.0 ? 137 : 120;
        for (unsigned trial = 0; trial < 4; ++trial) {
            std::mt19937 rng(100 * static_cast<unsigned>(id) + trial);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
            std::uniform_int_distribution<int> blockSize(1, 300);
            std::unique_ptr<Device> device = kind.create();
            const auto setting = [&](int index) {
                float x = unit(rng);
                if (unit(rng) < 0.2f) x = x < 0.5f ? 0.0f : 1.0f;
                // A delay's loop gain above one grows without bound; keep it below.
                if (id == DeviceId::StereoDelay && index == StereoDelay::Feedback) x *= 0.7f;
                return x;
            };
            for (int i = 0; i < device->numParams; ++i) device->setParam(i, setting(i));
            std::array<std::vector<float>, 4> channels;
            for (auto& c : channels) c.resize(300);
            std::array<float*, 4> at{};
            for (int c = 0; c < 4; ++c) at[c] = channels[c].data();
            const int frames = static_cast<int>(std::max(2.0, rate * 0.5)) * 4;
            for (int done = 0; done < frames;) {
                const int n = std::min(blockSize(rng), frames - done);
                if (unit(rng) < 0.2f) {
                    const int index =
                        std::uniform_int_distribution<int>(0, device->numParams - 1)(rng);
                    device->setParam(index, setting(index));
                }
                for (auto& c : channels) {
                    for (int i = 0; i < n; ++i) c[i] = signal(rng);
                }
                device->run(0.0, at.data(), at.data(), n);
                for (int c = 0; c < 4; ++c) {
                    for (int i = 0; i < n; ++i) hash = fnv(hash, channels[c][i]);
                }
                done += n;
            }
            if (std::getenv("EFFECT_BENCH_DETAIL")) {
                std::printf("  %s rate %g trial %u: %016llx\n", kind.name, rate, trial,
                            static_cast<unsigned long long>(hash));
            }
        }
    }
    DspContext::current().sampleRate = savedRate;
    DspContext::current().tempo = savedTempo;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    DspContext::current().sampleRate = 44100.0;
    DspContext::current().tempo = 120;
    std::printf("%-12s %12s %12s %8s  %s\n", "kind", "ns/frame", "batch", "gain", "output hash");
    for (const DeviceKind& kind : DeviceKind::all()) {
        if (kind.runBatch == nullptr) continue;
        // The best of a few rounds: on a shared machine, other work only ever adds time.
        double alone = 1e300;
        double batched = 1e300;
        for (int round = 0; round < kRounds; ++round) {
            alone = std::min(alone, timeKind(kind, seconds / kRounds, false));
            batched = std::min(batched, timeKind(kind, seconds / kRounds, true));
        }
        std::printf("%-12s %12.1f %12.1f %7.2fx  %016llx\n", kind.name, alone, batched,
                    alone / batched, static_cast<unsigned long long>(outputHash(kind)));
    }
    return 0;
}
