// The meanings of songc params: every parameter has one, and the mappings they state hold in the
// devices when rendered.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DspContext.h"
#include "engine/Automation.h"
#include "songc/format/ParamMeanings.h"
#include "songc/format/ParamReference.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"

namespace {

constexpr int kRate = 44100;

struct Setting {
    const char* name;
    float value;
};

std::unique_ptr<Device> deviceWith(DeviceId kind, const std::vector<Setting>& settings) {
    std::unique_ptr<Device> device = createDevice(kind);
    const auto table = deviceParams(kind);
    for (const Setting& s : settings) {
        int index = -1;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].name == s.name) index = static_cast<int>(i);
        EXPECT_GE(index, 0) << s.name;
        device->setParam(index, s.value);
    }
    return device;
}

struct Stereo {
    std::vector<float> left, right;
};

// Runs the device over the input pair (silence for an instrument), in blocks of 256 frames.
Stereo run(Device& device, Stereo signal) {
    constexpr int kBlock = 256;
    std::vector<float> sideLeft(kBlock), sideRight(kBlock);
    for (std::size_t first = 0; first < signal.left.size(); first += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, signal.left.size() - first));
        std::array<float*, 4> buffers = {signal.left.data() + first, signal.right.data() + first,
                                         sideLeft.data(), sideRight.data()};
        device.run(0.0, buffers.data(), buffers.data(), n);
    }
    return signal;
}

// One held note of the instrument, one second long.
Stereo playNote(DeviceId kind, const std::vector<Setting>& settings, int note) {
    std::unique_ptr<Device> device = deviceWith(kind, settings);
    device->noteOn(note, 100, 0);
    return run(*device, {std::vector<float>(kRate), std::vector<float>(kRate)});
}

// Frequency of the signal from its rising zero crossings after the first tenth of a second.
double frequencyOf(const std::vector<float>& signal) {
    const std::size_t start = signal.size() / 10;
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = start + 1; i < signal.size(); ++i)
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f) {
            if (count == 0) first = i;
            last = i;
            ++count;
        }
    return count < 2 ? 0.0 : (count - 1) * static_cast<double>(kRate) / (last - first);
}

double noteHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

}  // namespace

TEST(ParamMeanings, EveryParameterOfEveryKindSaysWhatItDoesAndHowItSounds) {
    for (int k = 0; k < kDeviceKindCount; ++k) {
        const auto kind = static_cast<DeviceId>(k);
        const std::string summary = ParamMeanings::kindSummary(kind);
        EXPECT_FALSE(summary.empty()) << deviceKindName(k);
        for (const ParamInfo& info : deviceParams(kind)) {
            const ParamMeaning meaning = ParamMeanings::of(kind, info.name);
            EXPECT_FALSE(meaning.what.empty()) << deviceKindName(k) << "." << info.name;
            EXPECT_FALSE(meaning.heard.empty()) << deviceKindName(k) << "." << info.name;
        }
    }
    // A renamed parameter leaves no meaning behind that nothing shows.
    EXPECT_EQ(ParamMeanings::unmatched(), std::vector<std::string>{});
    // The instruments say how they take velocity.
    for (DeviceId kind : {DeviceId::FmSynth, DeviceId::SubtractiveSynth, DeviceId::GsmSampler})
        EXPECT_NE(ParamMeanings::kindSummary(kind).find("velocity"), std::string::npos)
            << ParamMeanings::kindSummary(kind);
    const std::string text = ParamReference::text("StereoDelay");
    EXPECT_NE(text.find("a step is a sixteenth note, 15000 ÷ tempo ms"), std::string::npos) << text;
}

// The figures the meanings give, measured on the devices.
TEST(ParamMeanings, StatedPitchesAreThePitchesPlayed) {
    const struct {
        DeviceId kind;
        std::vector<Setting> settings;
        double hertz;  // at note 57, 220 Hz
    } cases[] = {
        // An FM carrier plays the note times its ratio; ratio n is coarse (n - 0.5) / 33.
        {DeviceId::FmSynth, {}, 220.0},
        {DeviceId::FmSynth, {{"carrierCoarse", 1.5f / 33}}, 440.0},
        {DeviceId::FmSynth, {{"carrierCoarse", 2.5f / 33}}, 660.0},
        {DeviceId::FmSynth, {{"carrierCoarse", 16.5f / 33}}, 17 * 220.0},
        {DeviceId::FmSynth, {{"carrierCoarse", 0.05f}}, 440.0},
        {DeviceId::FmSynth, {{"carrierCoarse", 0.1f}}, 880.0},
        // Fine adds ((x - 0.5) * 2)^3 to the ratio.
        {DeviceId::FmSynth, {{"carrierFine", 0.75f}}, 1.125 * 220.0},
        {DeviceId::FmSynth, {{"carrierFine", 0.6f}}, 1.008 * 220.0},
        // pitchOffset is a fraction of 24 semitones.
        {DeviceId::FmSynth, {{"pitchOffset", 0.5f}}, noteHz(57 + 12)},
        // A subtractive oscillator's coarse n / 24 is n semitones, its fine x semitones.
        {DeviceId::SubtractiveSynth, {}, 220.0},
        {DeviceId::SubtractiveSynth, {{"osc1Coarse", 7.0f / 24}}, noteHz(57 + 7)},
        {DeviceId::SubtractiveSynth, {{"osc1Coarse", 0.2917f}}, noteHz(57 + 7)},
        {DeviceId::SubtractiveSynth, {{"osc1Coarse", 0.5f}}, noteHz(57 + 12)},
        {DeviceId::SubtractiveSynth, {{"osc1Coarse", 1.0f}}, noteHz(57 + 24)},
        {DeviceId::SubtractiveSynth, {{"osc1Fine", 0.5f}}, noteHz(57.5)},
    };
    for (const auto& c : cases) {
        const double measured = frequencyOf(playNote(c.kind, c.settings, 57).left);
        EXPECT_NEAR(measured, c.hertz, c.hertz * 0.002)
            << deviceKindName(static_cast<int>(c.kind))
            << (c.settings.empty() ? "" : std::string(" ") + c.settings[0].name);
    }
}

// vibratoFrequency is in radians per second: 4π rad/s is 2 vibrato cycles a second, so a new
// voice (vibrato phase 0) is sharp in the first quarter of each half second and flat in the
// second.
TEST(ParamMeanings, VibratoRateIsTheValueOverTwoPi) {
    const double radiansPerSecond = 4.0 * 3.141592653589793;
    const float x = static_cast<float>(std::sqrt(radiansPerSecond / 70.0 - 0.1));
    const Stereo out =
        playNote(DeviceId::FmSynth, {{"vibratoFrequency", x}, {"vibratoAmount", 1.0f}}, 69);
    const auto crossings = [&](double from, double to) {
        int count = 0;
        for (auto i = static_cast<std::size_t>(from * kRate) + 1;
             i < static_cast<std::size_t>(to * kRate); ++i)
            count += out.left[i - 1] < 0.0f && out.left[i] >= 0.0f;
        return count;
    };
    for (double start : {0.0, 0.5}) {
        // About 456 Hz against 424 Hz: 114 against 106 cycles in a quarter of a second.
        EXPECT_GE(crossings(start, start + 0.25), 112) << start;
        EXPECT_LE(crossings(start + 0.25, start + 0.5), 108) << start;
    }
}

TEST(ParamMeanings, OneVoiceSitsAtOneMinusPanSpread) {
    const struct {
        float panSpread;
        double leftShare;  // of the power, 1 - pan with pan = 1 - panSpread
    } cases[] = {{0.0f, 0.0}, {1.0f, 1.0}, {0.5f, 0.5}, {0.8f, 0.8}};
    for (const auto& c : cases) {
        const Stereo out = playNote(DeviceId::FmSynth, {{"panSpread", c.panSpread}}, 57);
        double left = 0.0, right = 0.0;
        for (std::size_t i = 0; i < out.left.size(); ++i) {
            left += static_cast<double>(out.left[i]) * out.left[i];
            right += static_cast<double>(out.right[i]) * out.right[i];
        }
        EXPECT_NEAR(left / (left + right), c.leftShare, 1e-4) << "panSpread " << c.panSpread;
    }
}

TEST(ParamMeanings, StatedTimesAndGainsAreTheDevices) {
    // A StereoDelay step is a sixteenth note: 15000 / tempo ms, rounded to whole frames.
    const struct {
        int tempo;
        float steps;         // normalised: n / 16
        float milliseconds;  // normalised: ms / 200
        int frames;
    } delays[] = {
        {120, 3.0f / 16, 0.0f, 16538},        // 375 ms is 16537.5 frames, halves to even
        {110, 3.0f / 16, 0.0f, 18041},        // 409.09 ms
        {120, 1.0f / 16, 10.0f / 200, 5954},  // 125 ms + 10 ms
    };
    for (const auto& d : delays) {
        DspContext::current().tempo = d.tempo;
        auto device = deviceWith(DeviceId::StereoDelay, {{"leftSteps", d.steps},
                                                         {"leftMilliseconds", d.milliseconds},
                                                         {"feedback", 0.0f},
                                                         {"mix", 1.0f}});
        Stereo impulse{std::vector<float>(30000), std::vector<float>(30000)};
        impulse.left[0] = 1.0f;
        const Stereo out = run(*device, impulse);
        std::size_t loudest = 0;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            if (std::fabs(out.left[i]) > std::fabs(out.left[loudest])) loudest = i;
        EXPECT_NEAR(static_cast<double>(loudest), d.frames, 2) << "tempo " << d.tempo;
        for (int i = 0; i < d.frames - 1; ++i) ASSERT_LT(std::fabs(out.left[i]), 1e-6f) << i;
    }
    DspContext::current().tempo = 120;

    // Distortion drive: 0.8 at 0, 1 at 0.2, then 1 + 5 * (5 * (x - 0.2))^2.
    const struct {
        float drive;
        double gain;
    } drives[] = {{0.0f, 0.8}, {0.2f, 1.0}, {0.4f, 6.0}, {0.6f, 21.0}, {1.0f, 81.0}};
    for (const auto& d : drives) {
        auto device = deviceWith(DeviceId::Distortion, {{"drive", d.drive}, {"level", 1.0f}});
        const Stereo out = run(*device, {std::vector<float>(4, 0.01f), std::vector<float>(4)});
        EXPECT_NEAR(out.left[3] / 0.01, d.gain, d.gain * 1e-5) << "drive " << d.drive;
    }

    // BitCrusher: a new sample every 1 / (1 - x)^2 frames.
    const struct {
        float rateReduction;
        int every;
    } rates[] = {{0.0f, 1}, {0.5f, 4}, {0.75f, 16}};
    for (const auto& r : rates) {
        auto device = deviceWith(DeviceId::BitCrusher, {{"rateReduction", r.rateReduction}});
        Stereo ramp{std::vector<float>(64), std::vector<float>(64)};
        for (std::size_t i = 0; i < ramp.left.size(); ++i) ramp.left[i] = 0.01f * (i + 1);
        const Stereo out = run(*device, ramp);
        int changes = 0;
        for (std::size_t i = 1; i < out.left.size(); ++i) changes += out.left[i] != out.left[i - 1];
        EXPECT_EQ(changes, 64 / r.every - (r.every == 1 ? 1 : 0)) << r.rateReduction;
    }
}

// Automation moves in a straight line in the normalised value: a frequency from 300 Hz to
// 2500 Hz passes 1127 Hz half way, and holds the first point's value before it.
TEST(ParamMeanings, AutomationIsStraightInTheNormalisedValue) {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    const SongData song = compiler.compileText(
        "song: {tempo: 120, length: 1 bar}\ntracks:\n  - devices: [{kind: Equalizer}]\n"
        "    automation:\n      - device: Equalizer\n        param: band1Frequency\n"
        "        points: [[1, 300 Hz], [3, 2500 Hz]]\n",
        "sweep.yaml", ".");
    const AutomationRecord& record = song.tracks.at(0).automations.at(0);
    auto device = createDevice(DeviceId::Equalizer);
    const ParamInfo& info = deviceParams(DeviceId::Equalizer)[record.paramIndex];
    Automation automation(device.get(), record.paramIndex, record.points);
    const struct {
        int frames;  // from the previous check
        double hertz;
    } along[] = {{0, 300.0}, {22050, 300.0}, {22050, 1127.0}, {22050, 2500.0}, {22050, 2500.0}};
    for (const auto& a : along) {
        automation.run(a.frames);  // sets the value of the previous position
        automation.run(0);
        EXPECT_NEAR(info.toPhysical(device->getParam(record.paramIndex)), a.hertz, 0.5)
            << "at frame " << automation.position;
    }
}
