// The six effects through lv2apply (Debian's lilv-utils) on a float WAV give the samples the
// engine's device gives at the same settings, run in the engine's 100-frame blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/PluginTestSupport.h"

namespace {

using plugintest::Setting;

constexpr int kRate = 44100;
constexpr int kFrames = 30000;  // not a whole number of blocks, nor of lv2apply's

// A signal with loud and quiet stretches on each channel, different between them.
std::vector<std::vector<float>> testSignal(int channels) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(kFrames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double swell = (i / 4000) % 2 == 0 ? 0.9 : 0.08;
            out[c][i] =
                static_cast<float>(swell * (0.6 * std::sin(2 * M_PI * (110 + 57 * c) * t) +
                                            0.3 * std::sin(2 * M_PI * (1830 + 311 * c) * t)));
        }
    // Silence at the end lets the tails show.
    for (auto& channel : out) std::fill(channel.end() - 6000, channel.end(), 0.0f);
    return out;
}

struct Case {
    DeviceId kind;
    std::vector<Setting> settings;
};

TEST(Lv2Effect, Lv2applyGivesTheEngineDevicesSamples) {
    if (!plugintest::externalHostsUsable())
        GTEST_SKIP() << "lv2apply cannot load this build's plugin";
    const Case cases[] = {
        {DeviceId::Distortion, {}},
        {DeviceId::Distortion, {{"drive", 0.7f}, {"mode", 1}, {"mix", 0.6f}}},
        {DeviceId::Distortion, {{"drive", 0.5f}, {"foldAmount", 0.8f}, {"level", 0.4f}}},
        {DeviceId::Equalizer, {}},
        {DeviceId::Equalizer,
         {{"lowCutFrequency", 150}, {"band1Gain", 9}, {"band2Gain", -12}, {"band3Q", 4}}},
        {DeviceId::Equalizer,
         {{"highCutFrequency", 2500}, {"highCutQ", 3}, {"band1Frequency", 300}}},
        {DeviceId::BitCrusher, {{"bitReduction", 0.6f}}},
        {DeviceId::BitCrusher, {{"rateReduction", 0.55f}, {"mix", 0.7f}}},
        {DeviceId::StereoDelay, {}},
        {DeviceId::StereoDelay, {{"leftSteps", 1}, {"rightMilliseconds", 37}, {"crossFeed", 1}}},
        {DeviceId::StereoDelay, {{"tempo", 97}, {"feedback", 0.8f}, {"highCutFrequency", 3000}}},
        {DeviceId::Compressor, {}},
        {DeviceId::Compressor,
         {{"threshold", -20}, {"ratio", 8}, {"attack", 3}, {"outputGain", 4}}},
        {DeviceId::Compressor, {{"sideChain", 1}, {"threshold", -24}, {"release", 80}}},
        {DeviceId::Reverb, {}},
        {DeviceId::Reverb, {{"size", 2}, {"feedback", 0.95f}, {"mix", 0.6f}}},
        {DeviceId::Reverb, {{"size", 0}, {"lowCutFrequency", 600}, {"highCutFrequency", 3000}}},
    };
    TempDir dir;
    const auto stereo = testSignal(2);
    // The compressor's side-chain pair: a pulse, so that ducking is heard.
    auto four = testSignal(4);
    for (int i = 0; i < kFrames; ++i) four[2][i] = four[3][i] = (i / 2500) % 3 == 0 ? 0.8f : 0.0f;
    plugintest::writeWav(dir / "stereo.wav", stereo);
    plugintest::writeWav(dir / "four.wav", four);
    for (const Case& c : cases) {
        const bool sideChained = c.kind == DeviceId::Compressor;
        std::string command = "lv2apply -i " + dir / (sideChained ? "four.wav" : "stereo.wav") +
                              " -o " + dir / "out.wav";
        std::string label = deviceKindName(static_cast<int>(c.kind));
        int tempo = 120;
        for (const Setting& s : c.settings) {
            command += " -c " + s.symbol + " " + std::to_string(s.value);
            label += " " + s.symbol + "=" + std::to_string(s.value);
            if (s.symbol == "tempo") tempo = static_cast<int>(s.value);
        }
        SCOPED_TRACE(label);
        const auto result = plugintest::run(command + " " + Lv2Ports::uri(c.kind));
        ASSERT_EQ(result.status, 0) << result.err;
        const auto got = plugintest::readWav(dir / "out.wav");
        ASSERT_EQ(got.size(), 2u);
        plugintest::EngineDevice engine(c.kind, c.settings, tempo);
        const auto expected = engine.render(kFrames, sideChained ? four : stereo);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(plugintest::firstDifference(got[ch], expected[ch]), -1) << "channel " << ch;
            // The setting is heard: the output is neither silent nor the input.
            EXPECT_NE(plugintest::firstDifference(got[ch], stereo[ch]), -1);
        }
    }
}

}  // namespace

namespace {

// Host blocks of any size give the engine's samples: the plugin keeps the engine's 100-frame
// grid and cuts a host block where a grid block ends. Runs in process, so in every build.
TEST(Lv2Effect, OutputDoesNotDependOnTheHostsBlockSize) {
    const Case cases[] = {
        {DeviceId::StereoDelay, {{"leftSteps", 1}, {"rightMilliseconds", 37}, {"crossFeed", 0.5f}}},
        {DeviceId::Compressor, {{"threshold", -20}, {"ratio", 8}, {"attack", 3}}},
        {DeviceId::Reverb, {{"size", 0.5f}}},
        {DeviceId::BitCrusher, {{"rateReduction", 0.55f}}},
        {DeviceId::Equalizer, {{"band1Gain", 9}}},
        {DeviceId::Distortion, {{"drive", 0.7f}}},
    };
    const auto four = testSignal(4);
    const Lv2Host::Stereo input{four[0], four[1]}, sideChain{four[2], four[3]};
    for (const Case& c : cases) {
        SCOPED_TRACE(deviceKindName(static_cast<int>(c.kind)));
        plugintest::EngineDevice engine(c.kind, c.settings);
        const auto expected = engine.render(kFrames, four);
        for (int block : {1, 37, 64, 100, 512, 4096}) {
            SCOPED_TRACE(block);
            Lv2Host host(plugintest::bundleDir(), Lv2Ports::uri(c.kind), kRate);
            for (const Setting& s : c.settings) host.setControl(s.symbol, s.value);
            const auto got = host.render(kFrames, block, {}, &input, &sideChain);
            EXPECT_EQ(plugintest::firstDifference(got.left, expected[0]), -1);
            EXPECT_EQ(plugintest::firstDifference(got.right, expected[1]), -1);
        }
    }
}

}  // namespace

namespace {

// The delay's steps follow the tempo of the host's transport when it sends one, whatever the
// tempo port says, and the tempo port otherwise.
TEST(Lv2Effect, DelayStepsFollowTheHostsTempoOverThePort) {
    const std::vector<Setting> settings = {{"leftSteps", 3}, {"rightSteps", 5}, {"tempo", 120}};
    const auto in = testSignal(2);
    const Lv2Host::Stereo input{in[0], in[1]};
    const auto render = [&](double hostTempo) {
        Lv2Host host(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::StereoDelay), kRate);
        for (const Setting& s : settings) host.setControl(s.symbol, s.value);
        host.setHostTempo(hostTempo);
        return host.render(kFrames, 256, {}, &input);
    };
    const struct Case {
        double hostTempo;
        int heard;
    } cases[] = {{0, 120}, {97, 97}, {140.4, 140}, {5, Lv2Ports::kMinimumTempo}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostTempo);
        const auto got = render(c.hostTempo);
        const auto expected =
            plugintest::EngineDevice(DeviceId::StereoDelay, settings, c.heard).render(kFrames, in);
        EXPECT_EQ(plugintest::firstDifference(got.left, expected[0]), -1);
        EXPECT_EQ(plugintest::firstDifference(got.right, expected[1]), -1);
    }
    EXPECT_NE(plugintest::firstDifference(render(0).left, render(97).left), -1);
}

}  // namespace
