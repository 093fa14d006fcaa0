// The instruments through the project's small host (lv2render's Lv2Host): MIDI read from a file,
// an atom sequence per block, and the samples the engine's device gives for the same notes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/lv2/Lv2Turtle.h"
#include "songc/format/PresetLibrary.h"
#include "tests/support/PluginTestSupport.h"
#include "tests/support/SmfBuilder.h"

namespace {

using plugintest::Setting;

// Writes a short MIDI clip to disk, reads it back as frame-stamped events and plays these both
// through the plugin in Lv2Host and through EngineDevice, expecting equal samples. clip() fixes
// the timing, writeClip() stores it, and renderThroughHost() builds a new host for each render so
// that nothing carries over between cases. The same events and length must go to both sides, so
// readMidi's end frame is passed along with them. Later tests apply this to all-notes-off,
// built-in presets, the lv2render program and two hosts on separate threads.
constexpr double kRate = 44100.0;
// 480 ticks a quarter at 120 bpm: 32 ticks are 1470 frames, which no 100-frame block divides.
constexpr int kTicksPerQuarter = 480;
// A quarter lasts half a second, 22050 frames, and 32 ticks are a fifteenth of it: 22050 / 15 =
// 1470.
constexpr int kFramesPer32Ticks = 1470;

// A chord, an overlapping line with several velocities, a repeated pitch; notes end at ticks
// 32·k, so at frames 1470·k.
std::vector<std::uint8_t> clip(bool allNotesOffAtEnd) {
    // The first argument of on(), off() and event() is the delta from the previous event, so 0
    // means at the same time. Changing one delta moves everything after it, along with the frames
    // listed in MidiFileFramesFollowTheTempo.
    SmfBuilder smf(0, kTicksPerQuarter);
    auto& t = smf.track();
    t.tempo(0, 500000);
    t.on(0, 0, 60, 100).on(0, 0, 64, 80).on(0, 0, 67, 127);
    t.on(32, 0, 72, 30);
    t.off(64, 0, 60).off(0, 0, 64).off(0, 0, 67);
    t.on(32, 0, 72, 90);  // the same pitch again while the first still sounds
    // Pitch 72 has been struck twice but gets this single note-off, which is why the clip has 7
    // note-ons and 6 note-offs.
    t.off(96, 0, 72).on(0, 0, 48, 64).on(0, 0, 55, 64);
    if (allNotesOffAtEnd)
        t.event(160, {0xB0, 123, 0});
    else
        t.off(160, 0, 48).off(0, 0, 55);
    // Both variants advance 160 ticks in the branch above, so this lands at tick 704 in either and
    // the two clips have the same length.
    t.event(320, {0xB0, 7, 100});  // a controller the instruments ignore: the clip's end
    return smf.bytes();
}

std::string writeClip(const TempDir& dir, bool allNotesOffAtEnd) {
    const std::string path = dir / (allNotesOffAtEnd ? "clip-all-off.mid" : "clip.mid");
    const auto bytes = clip(allNotesOffAtEnd);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned to a reader.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The preset goes in before the settings, so a setting for the same port overrides the preset's
// value. An empty preset string leaves the host's controls as they start.
Lv2Host::Stereo renderThroughHost(DeviceId kind, const std::vector<Setting>& settings,
                                  const std::vector<Lv2Host::Event>& events, std::int64_t frames,
                                  int block, const std::string& preset = "") {
    Lv2Host host(plugintest::bundleDir(), Lv2Ports::uri(kind), kRate);
    if (!preset.empty()) host.applyPresetUri(preset);
    for (const Setting& s : settings) host.setControl(s.symbol, s.value);
    return host.render(frames, block, events);
}

// firstDifference gives -1 when the two channels match.
void expectSame(const Lv2Host::Stereo& got, const std::array<std::vector<float>, 2>& expected) {
    EXPECT_EQ(plugintest::firstDifference(got.left, expected[0]), -1) << "left";
    EXPECT_EQ(plugintest::firstDifference(got.right, expected[1]), -1) << "right";
}

// Demands exact zeros, so the faintest tail counts as sound. An empty vector counts as silent.
bool silent(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

TEST(Lv2Instrument, MidiFileFramesFollowTheTempo) {
    TempDir dir;
    std::int64_t end = 0;
    const auto events = Lv2Host::readMidi(writeClip(dir, false), kRate, &end);
    ASSERT_EQ(events.size(), 14u);  // 7 note-ons, 6 note-offs and the closing controller
    // In units of 32 ticks: the deltas 32, 64, 32, 96, 160 and 320 add up to 32, 96, 128, 224, 384
    // and 704 ticks, so 1, 3, 4, 7, 12 and 22.
    const std::int64_t expected[] = {0, 0, 0, 1, 3, 3, 3, 4, 7, 7, 7, 12, 12, 22};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(events[i].frame, expected[i] * kFramesPer32Ticks) << i;
    // The length runs to the last event, not the last note-off: 22 * 1470 = 32340 frames, leaving
    // 14700 for the releases to ring out.
    EXPECT_EQ(end, 22 * kFramesPer32Ticks);
}

TEST(Lv2Instrument, HostRendersWhatTheEngineDeviceRenders) {
    const struct Case {
        DeviceId kind;
        std::vector<Setting> settings;
    } cases[] = {
        {DeviceId::FmSynth, {}},
        {DeviceId::FmSynth,
         {{"modulationDepth", 0.5f},
          {"modulatorCoarse", 0.1f},
          {"carrierRelease", 300},
          {"voiceCount", 3},
          {"detune", 0.2f},
          {"vibratoAmount", 0.3f}}},
        {DeviceId::SubtractiveSynth, {}},
        {DeviceId::SubtractiveSynth,
         {{"osc2Volume", 0.5f},
          {"osc2Shape", 1},
          {"filterType", 2},
          {"filterCutoff", 900},
          {"noiseVolume", 0.3f},
          {"ampRelease", 250},
          {"pitchEnvAmount", -12}}},
    };
    TempDir dir;
    std::int64_t end = 0;
    const auto events = Lv2Host::readMidi(writeClip(dir, false), kRate, &end);
    for (const Case& c : cases) {
        SCOPED_TRACE(deviceKindName(static_cast<int>(c.kind)) +
                     std::string(c.settings.empty() ? " defaults" : " set"));
        // Rendered twice from new hosts to show the result is repeatable. If a random start
        // differed between instances, the comparison with the engine would mean little.
        const auto first = renderThroughHost(c.kind, c.settings, events, end, 100);
        const auto second = renderThroughHost(c.kind, c.settings, events, end, 100);
        EXPECT_EQ(plugintest::firstDifference(first.left, second.left), -1);
        EXPECT_EQ(plugintest::firstDifference(first.right, second.right), -1);
        EXPECT_FALSE(silent(first.left));
        plugintest::EngineDevice engine(c.kind, c.settings);
        expectSame(first, engine.render(end, {}, events));
        // Host blocks of whole grid blocks cut nothing the engine does not.
        expectSame(renderThroughHost(c.kind, c.settings, events, end, 1000),
                   plugintest::EngineDevice(c.kind, c.settings).render(end, {}, events));
    }
}

TEST(Lv2Instrument, AllNotesOffReleasesWhatSounds) {
    TempDir dir;
    std::int64_t end = 0;
    const auto offs = Lv2Host::readMidi(writeClip(dir, false), kRate, &end);
    // No end frame is asked for, since both clips end at the same tick and the first one's value
    // serves for both.
    const auto allOff = Lv2Host::readMidi(writeClip(dir, true), kRate);
    for (DeviceId kind : {DeviceId::FmSynth, DeviceId::SubtractiveSynth}) {
        SCOPED_TRACE(deviceKindName(static_cast<int>(kind)));
        // Short enough that the notes released before have ended when all notes go off.
        const std::vector<Setting> slowRelease = {
            {kind == DeviceId::FmSynth ? "carrierRelease" : "ampRelease", 100}};
        // Both renders must agree in full: one releases the last two notes by their note-offs, the
        // other by controller 123 at the same frame.
        const auto released = renderThroughHost(kind, slowRelease, offs, end, 100);
        const auto cut = renderThroughHost(kind, slowRelease, allOff, end, 100);
        EXPECT_EQ(plugintest::firstDifference(released.left, cut.left), -1);
        EXPECT_EQ(plugintest::firstDifference(released.right, cut.right), -1);
        // The notes rang until then and release from there.
        EXPECT_FALSE(silent({cut.left.begin() + 12 * kFramesPer32Ticks + 200,
                             cut.left.begin() + 17 * kFramesPer32Ticks}));
    }
}

TEST(Lv2Instrument, BuiltInPresetsSoundAsInASong) {
    TempDir dir;
    std::int64_t end = 0;
    const auto events = Lv2Host::readMidi(writeClip(dir, false), kRate, &end);
    const PresetLibrary library = PresetLibrary::builtIn();
    int checked = 0;
    for (DeviceId kind : {DeviceId::FmSynth, DeviceId::SubtractiveSynth}) {
        for (const Preset* preset : library.list(kind)) {
            SCOPED_TRACE(preset->name);
            // No settings are passed, so what sounds comes from the preset and the plugin's
            // defaults alone.
            const auto got = renderThroughHost(kind, {}, events, end, 100,
                                               Lv2Turtle::presetUri(kind, preset->name));
            plugintest::EngineDevice engine(kind, {});
            // The library keeps values by parameter index, so they go straight to the device,
            // while the host reaches the same sound through port values in the bundle's preset.
            for (const auto& [index, value] : preset->values) engine.get().setParam(index, value);
            expectSame(got, engine.render(end, {}, events));
            ++checked;
        }
    }
    // Without this the test would pass on an empty library, having compared nothing.
    EXPECT_GT(checked, 0);
}

TEST(Lv2Instrument, Lv2renderWritesTheHostsSamples) {
    TempDir dir;
    const std::string midi = writeClip(dir, false);
    // TempDir's / binds tighter than +, so the output path is formed before it is appended to the
    // command.
    const auto result = plugintest::run(
        std::string(SONGSYNTH_LV2RENDER) + " --tail 0.5 --set masterVolume=0.9 " +
        Lv2Ports::uri(DeviceId::SubtractiveSynth) + " " + midi + " " + dir / "out.wav");
    ASSERT_EQ(result.status, 0) << result.err;
    std::int64_t end = 0;
    const auto events = Lv2Host::readMidi(midi, kRate, &end);
    // The half-second tail is 22050 frames at 44100 Hz, added to the clip's end to match what the
    // program was told to render.
    const auto expected = renderThroughHost(DeviceId::SubtractiveSynth, {{"masterVolume", 0.9f}},
                                            events, end + 22050, 100);
    const auto got = plugintest::readWav(dir / "out.wav");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(plugintest::firstDifference(got[0], expected.left), -1);
    EXPECT_EQ(plugintest::firstDifference(got[1], expected.right), -1);

    const auto missing =
        plugintest::run(std::string(SONGSYNTH_LV2RENDER) + " urn:songsynth:lv2:Nothing " + midi +
                        " " + dir / "none.wav");
    // An unknown URI must end in status 1 with the URI named, and must not leave an output file
    // behind.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no plugin urn:songsynth:lv2:Nothing"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "none.wav"));
}

}  // namespace

namespace {

// Each instance draws from its own noise source (an FM voice draws its start phase at every
// note): instances rendering side by side on a host's threads give what each gives alone.
TEST(Lv2Instrument, InstancesOnSeveralThreadsShareNoState) {
    TempDir dir;
    std::int64_t end = 0;
    const auto events = Lv2Host::readMidi(writeClip(dir, false), kRate, &end);
    const std::vector<Setting> settings = {{"voiceCount", 4}, {"modulationDepth", 0.4f}};
    const auto alone = renderThroughHost(DeviceId::FmSynth, settings, events, end, 100);
    // Both hosts are built and set up on this thread, so only the rendering overlaps.
    Lv2Host first(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::FmSynth), kRate);
    Lv2Host second(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::FmSynth), kRate);
    for (Lv2Host* host : {&first, &second})
        for (const Setting& s : settings) host->setControl(s.symbol, s.value);
    Lv2Host::Stereo a, b;
    // Each thread has its own host and its own result and shares just the events, which are const.
    // The block sizes differ, 64 and 100, yet both must match the lone render in blocks of 100.
    std::thread one([&] { a = first.render(end, 64, events); });
    std::thread two([&] { b = second.render(end, 100, events); });
    // Both threads must be joined before a and b are read.
    one.join();
    two.join();
    for (const Lv2Host::Stereo* got : {&a, &b}) {
        EXPECT_EQ(plugintest::firstDifference(got->left, alone.left), -1);
        EXPECT_EQ(plugintest::firstDifference(got->right, alone.right), -1);
    }
}

}  // namespace
