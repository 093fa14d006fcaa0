// The sampler's sample as a host sets it: a patch:Set of its path, loaded in the worker,
// announced on the notify port, kept in the host's saved state and played as a song's sampler
// plays the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "tests/support/PluginTestSupport.h"

namespace {

constexpr double kRate = 44100.0;
constexpr std::int64_t kFrames = 30000;

// A decaying two-tone pluck, 16-bit mono: songc encodes it to GSM 06.10 as the plugin does.
std::string writeSample(const TempDir& dir) {
    const std::string path = dir / "pluck.wav";
    std::vector<float> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples[i] = static_cast<float>(std::exp(-9.0 * t) * (0.5 * std::sin(2 * M_PI * 330 * t) +
                                                              0.2 * std::sin(2 * M_PI * 1210 * t)));
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(kRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return path;
}

// The sampler's chunk as songc compiles `sample:` for the same file.
std::vector<std::uint8_t> songChunk(const TempDir& dir, const std::string& sample) {
    const std::string path = dir / "song.yaml";
    std::ofstream(path) << "song: {tempo: 120, sampleRate: 44100, length: 1 bars}\n"
                           "patterns:\n  p: |\n    C-4\n"
                           "tracks:\n  - name: t\n    devices:\n      - kind: GsmSampler\n"
                           "        sample: "
                        << sample << "\n    order: [p]\n";
    Diagnostics diagnostics;
    return SongCompiler(diagnostics).compileFile(path).tracks.at(0).devices.at(0).chunk;
}

// Notes after the first block: the sample arrives from the worker at its end.
const std::vector<Lv2Host::Event> kNotes = {{1000, {0x90, 60, 100}},
                                            {9000, {0x90, 72, 10}},
                                            {12345, {0x80, 60, 0}},
                                            {20000, {0x90, 40, 127}}};

TEST(Lv2Sampler, SampleSetByPathPlaysAsInASongAndIsAnnounced) {
    TempDir dir;
    const std::string sample = writeSample(dir);
    Lv2Host host(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::GsmSampler), kRate);
    const auto before = host.render(kFrames, 100, kNotes);
    EXPECT_TRUE(
        std::all_of(before.left.begin(), before.left.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(host.notifiedSample(), "");

    Lv2Host loaded(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::GsmSampler), kRate);
    loaded.setSample(sample);
    const auto got = loaded.render(kFrames, 64, kNotes);
    EXPECT_EQ(loaded.notifiedSample(), sample);

    plugintest::EngineDevice engine(DeviceId::GsmSampler, {});
    engine.setChunk(songChunk(dir, sample));
    const auto expected = engine.render(kFrames, {}, kNotes);
    EXPECT_EQ(plugintest::firstDifference(got.left, expected[0]), -1);
    EXPECT_EQ(plugintest::firstDifference(got.right, expected[1]), -1);
    EXPECT_FALSE(std::all_of(got.left.begin(), got.left.end(), [](float v) { return v == 0; }));
}

TEST(Lv2Sampler, SavedStateRestoresTheSampleAndKeepsTheFile) {
    TempDir dir;
    const std::string sample = writeSample(dir);
    const std::string sessionDir = dir / "session";
    std::filesystem::create_directory(sessionDir);
    std::string state;
    Lv2Host::Stereo original;
    {
        Lv2Host host(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::GsmSampler), kRate);
        host.setSample(sample);
        host.render(100, 100, {});
        original = host.render(kFrames, 100, kNotes);
        state = host.saveState(sessionDir);
    }
    // lilv 0.24.14 deleted the original of a linked file when no link folder was given.
    EXPECT_TRUE(std::filesystem::exists(sample));
    EXPECT_NE(readText(state).find("pluck"), std::string::npos) << readText(state);

    Lv2Host restored(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::GsmSampler), kRate);
    restored.restoreState(state);
    restored.render(100, 100, {});
    const auto again = restored.render(kFrames, 100, kNotes);
    EXPECT_FALSE(restored.notifiedSample().empty());
    EXPECT_EQ(plugintest::firstDifference(again.left, original.left), -1);
    EXPECT_EQ(plugintest::firstDifference(again.right, original.right), -1);
    EXPECT_FALSE(std::all_of(again.left.begin(), again.left.end(), [](float v) { return v == 0; }));
}

}  // namespace
