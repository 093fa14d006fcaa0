// Every instruction set gives the same bits: each device kind under random settings, automation,
// chords wider than the vector lanes and block lengths across the kernels' chunk size, and a
// whole song using every kind, rendered at each level the CPU has against the scalar path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "devices/SimdLevel.h"
#include "devices/instruments/SubtractiveSynth.h"
#include "engine/Song.h"
#include "tests/support/InstrumentTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Every level this CPU runs but the scalar one.
std::vector<SimdLevel> vectorLevels() {
    const std::vector<SimdLevel>& levels = cpuSimdLevels();
    return std::vector<SimdLevel>(levels.begin() + 1, levels.end());
}

// Restores the level chosen at start when a test ends.
class SimdLevelTest : public InstrumentTest {
protected:
    void TearDown() override {
        setSimdLevel(saved);
        InstrumentTest::TearDown();
    }
    SimdLevel saved = simdLevel();
};

struct KindCase {
    const DeviceKind* kind;
    unsigned seed;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.kind->name << " " << c.seed; }

class DeviceKindSimdTest : public SimdLevelTest, public ::testing::WithParamInterface<KindCase> {};

struct Rendering {
    std::vector<float> samples;
    int noiseSeed = 0;
};

// Runs one device of the kind as a track would, with everything random but reproducible from
// the seed: settings, notes (chords of up to 12 voices), parameter changes and block lengths.
Rendering render(const KindCase& c, SimdLevel level) {
    setSimdLevel(level);
    DspContext::current().noiseSeed = 1;
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> note(24, 100);
    std::uniform_int_distribution<int> blockLength(0, 5);
    constexpr int kLengths[] = {1, 37, 100, 128, 129, 300};
    const bool instrument = c.kind->instrument;

    std::unique_ptr<Device> device = c.kind->create();
    const int params = device->numParams;
    for (int i = 0; i < params; ++i) device->setParam(i, unit(random));
    if (c.kind->id == DeviceId::SubtractiveSynth) {
        // Short envelopes, so voices end inside blocks, and noise on every other seed.
        device->setParam(SubtractiveSynth::AmpRelease, 0.05f * unit(random));
        device->setParam(SubtractiveSynth::NoiseVolume, c.seed % 2 == 0 ? 0.7f : 0.0f);
    }

    std::vector<float> channels[4];
    float* pointers[4];
    for (auto& channel : channels) channel.assign(300, 0.0f);
    Rendering out;
    std::vector<int> held;
    for (int block = 0; block < 120; ++block) {
        const int frames = kLengths[blockLength(random)];
        for (int ch = 0; ch < 4; ++ch) pointers[ch] = channels[ch].data();
        if (instrument && block % 6 == 0) {
            const int chord = 1 + static_cast<int>(random() % 12);
            for (int k = 0; k < chord; ++k) {
                held.push_back(note(random));
                device->noteOn(held.back(), 100, static_cast<int>(random() % frames));
            }
        }
        if (instrument && block % 6 == 3)
            while (held.size() > 6) {
                device->noteOff(held.front(), static_cast<int>(random() % frames));
                held.erase(held.begin());
            }
        if (block % 10 == 5) device->setParam(static_cast<int>(random() % params), unit(random));
        if (!instrument)
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < frames; ++i) channels[ch][i] = unit(random) * 2.0f - 1.0f;
        device->run(block * 0.001, pointers, pointers, frames);
        for (int ch = 0; ch < 2; ++ch)
            out.samples.insert(out.samples.end(), channels[ch].begin(),
                               channels[ch].begin() + frames);
    }
    out.noiseSeed = DspContext::current().noiseSeed;
    return out;
}

std::string describe(const testing::TestParamInfo<KindCase>& info) {
    return std::string(info.param.kind->name) + "_" + std::to_string(info.param.seed);
}

// Every kind with settings to randomise (the sampler's sound is its recording, tested on its own).
std::vector<KindCase> kindCases() {
    std::vector<KindCase> cases;
    for (const DeviceKind& kind : DeviceKind::all())
        if (!kind.params().empty())
            for (unsigned seed : {1u, 2u, 3u, 4u}) cases.push_back({&kind, seed});
    return cases;
}

}  // namespace

TEST_P(DeviceKindSimdTest, VectorPathsGiveTheScalarBits) {
    const Rendering scalar = render(GetParam(), SimdLevel::Scalar);
    for (SimdLevel level : vectorLevels()) {
        const Rendering vector = render(GetParam(), level);
        ASSERT_EQ(vector.samples.size(), scalar.samples.size());
        EXPECT_EQ(std::memcmp(vector.samples.data(), scalar.samples.data(),
                              scalar.samples.size() * sizeof(float)),
                  0)
            << simdLevelName(level);
        EXPECT_EQ(vector.noiseSeed, scalar.noiseSeed) << simdLevelName(level);
    }
}

INSTANTIATE_TEST_SUITE_P(Random, DeviceKindSimdTest, ::testing::ValuesIn(kindCases()), describe);

// A song with all nine kinds (tests/data/every-kind.yaml), compiled by songc and rendered in
// process at every level.
TEST_F(SimdLevelTest, SongWithEveryKindRendersTheSameAtEveryLevel) {
    TempDir dir;
    const std::string blobPath = dir / "every-kind.bin";
    const auto built =
        runCommand("'" SONGC_EXECUTABLE "' build '" SONGSYNTH_TEST_DATA "/every-kind.yaml' -o '" +
                       blobPath + "'",
                   dir);
    ASSERT_EQ(built.status, 0) << built.err;
    const std::vector<std::uint8_t> blob = readFile(blobPath);
    const auto renderSong = [&](SimdLevel level) {
        setSimdLevel(level);
        Song song(blob.data(), blob.size());
        std::vector<std::int16_t> values(2 * 44100 * 3);
        for (std::size_t at = 0; at < values.size(); at += 200)
            song.renderSamples(values.data() + at, 200);
        return values;
    };
    const std::vector<std::int16_t> scalar = renderSong(SimdLevel::Scalar);
    int loud = 0;
    for (std::int16_t v : scalar) loud += v > 1000 || v < -1000;
    EXPECT_GT(loud, 1000) << "the song is audible";
    for (SimdLevel level : vectorLevels())
        EXPECT_TRUE(renderSong(level) == scalar) << simdLevelName(level);
}

// The player's export under each SONGSYNTH_SIMD value gives the same file.
TEST(SimdLevelPlayer, ExportIsTheSameForEverySimdSetting) {
    TempDir dir;
    std::vector<std::uint8_t> first;
    for (SimdLevel level : architectureSimdLevels()) {
        const char* name = simdLevelName(level);
        const std::string path = dir / (std::string(name) + ".wav");
        const auto result = runCommand(std::string("SONGSYNTH_SIMD=") + name + " '" +
                                           SONGSYNTH_SHORT_EXECUTABLE "' -w '" + path + "'",
                                       dir);
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        const std::vector<std::uint8_t> wav = readFile(path);
        if (first.empty()) first = wav;
        EXPECT_TRUE(wav == first) << name;
    }
}

// Another architecture's level is as unknown as a misspelt one; the line names this build's own.
TEST(SimdLevelPlayer, UnknownSimdSettingIsOneClearLine) {
#if defined(__aarch64__)
    const std::string foreign = "avx2", known = "scalar or neon";
#else
    const std::string foreign = "neon", known = "scalar, avx2 or avx512";
#endif
    for (const std::string& name : {foreign, std::string("AVX2 ")}) {
        TempDir dir;
        const auto result =
            runCommand("SONGSYNTH_SIMD='" + name + "' '" SONGSYNTH_SHORT_EXECUTABLE "' -w '" +
                           (dir / "x.wav") + "'",
                       dir);
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.err, "songsynth: SONGSYNTH_SIMD: unknown instruction set \"" + name +
                                  "\" (use " + known + ")\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path / "x.wav"));
    }
}
