// A sound set by ear in a host comes back into a song: the host saves a pset:Preset, a source
// names the file (presets: FILE.ttl) and its device plays what the plugin played.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SourceError.h"
#include "tests/support/PluginTestSupport.h"

namespace {

using plugintest::Setting;

// Sends presets through the song compiler and checks what reaches the device. source() builds the
// smallest song naming a preset file, compiledChunk() writes and compiles it and returns the
// settings chunk of its one device, and an EngineDevice loaded with that chunk is compared with
// the plugin that saved the preset. The refusal cases use the same two helpers and expect a
// SourceError in place of a chunk. The last test turns a saved preset into YAML and compares the
// chunks from both forms.
constexpr double kRate = 44100.0;

// The three arguments go into the YAML unquoted, so they must be plain scalars. The song has
// exactly one track with one device, which compiledChunk() relies on.
std::string source(const std::string& presetFile, const std::string& kind,
                   const std::string& preset) {
    return "song: {tempo: 120, sampleRate: 44100, length: 1 bars, beatsPerBar: 4, "
           "rowsPerBeat: 4}\n"
           "presets: " +
           presetFile +
           "\n"
           "patterns:\n"
           "  p: |\n"
           "    C-4\n"
           "    ...\n"
           "tracks:\n"
           "  - name: t\n"
           "    devices:\n"
           "      - kind: " +
           kind + "\n        preset: " + preset + "\n    order: [p]\n";
}

// Rewrites song.yaml in the directory on every call, so a later call replaces the song of an
// earlier one. A SourceError from the compiler passes through to the caller; the refusal test
// depends on that.
std::vector<std::uint8_t> compiledChunk(const TempDir& dir, const std::string& text) {
    const std::string path = dir / "song.yaml";
    // The temporary stream closes here, before the compiler opens the file.
    std::ofstream(path) << text;
    Diagnostics diagnostics;
    const SongData song = SongCompiler(diagnostics).compileFile(path);
    return song.tracks.at(0).devices.at(0).chunk;
}

TEST(Lv2Preset, HostSavedPresetPlaysInASongAsInThePlugin) {
    const struct Case {
        DeviceId kind;
        std::vector<Setting> settings;
    } cases[] = {
        {DeviceId::SubtractiveSynth,
         {{"osc1Shape", 0.35f},
          {"osc2Volume", 0.6f},
          {"osc2Coarse", 0.5f},
          {"filterType", 1},
          {"filterCutoff", 1234.5f},
          {"ampRelease", 333},
          {"voiceCount", 4},
          {"detune", 0.3f},
          {"pitchEnvAmount", -7.25f}}},
        {DeviceId::FmSynth,
         {{"modulationDepth", 0.45f},
          {"carrierDecay", 250},
          {"carrierSustain", 0.3f},
          {"vibratoFrequency", 30},
          {"pitchOffset", 12}}},
    };
    // Raw MIDI bytes with their frames: two notes that overlap from 5000 to 20000. The last
    // release comes at 26000, which leaves 14000 of the 40000 frames for the tail.
    const std::vector<Lv2Host::Event> notes = {{0, {0x90, 60, 100}},
                                               {5000, {0x90, 67, 90}},
                                               {20000, {0x80, 60, 0}},
                                               {26000, {0x80, 67, 0}}};
    constexpr std::int64_t kFrames = 40000;
    for (const Case& c : cases) {
        SCOPED_TRACE(deviceKindName(static_cast<int>(c.kind)));
        // A new directory per case, since each one saves under the same label.
        TempDir dir;
        Lv2Host host(plugintest::bundleDir(), Lv2Ports::uri(c.kind), kRate);
        for (const Setting& s : c.settings) host.setControl(s.symbol, s.value);
        // Saved before rendering, from the control values just set, so file and sound come from
        // the same settings.
        const std::string saved = host.savePreset(dir.path.string(), "warm lead");
        const auto played = host.render(kFrames, 100, notes);

        // The label was saved as "warm lead" but the song asks for "warm-lead": the space in a
        // label becomes a hyphen in the name a source uses.
        const auto chunk = compiledChunk(
            dir, source(saved, deviceKindName(static_cast<int>(c.kind)), "warm-lead"));
        // Built without settings, so the chunk is the one thing that can bring the preset's values
        // in.
        plugintest::EngineDevice engine(c.kind, {});
        engine.setChunk(chunk);
        const auto expected = engine.render(kFrames, {}, notes);
        EXPECT_EQ(plugintest::firstDifference(played.left, expected[0]), -1);
        EXPECT_EQ(plugintest::firstDifference(played.right, expected[1]), -1);
        // The settings reached the song: it does not sound as the kind's defaults do.
        const auto defaults = plugintest::EngineDevice(c.kind, {}).render(kFrames, {}, notes);
        // Without this the test could pass if both sides ignored the settings and played their
        // defaults.
        EXPECT_NE(plugintest::firstDifference(defaults[0], expected[0]), -1);
    }
}

TEST(Lv2Preset, PresetFilesASongCannotTakeAreRefusedByName) {
    const struct Case {
        const char* turtle;
        const char* message;
    } cases[] = {
        {"@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n<> a pset:Preset ;",
         "is not valid Turtle"},
        {"@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<> lv2:appliesTo <urn:x> .\n",
         "holds no pset:Preset"},
        {"@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "<> a pset:Preset ; lv2:appliesTo <http://example.org/other> .\n",
         "is for http://example.org/other, not a songsynth plugin"},
        {"@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "<> a pset:Preset ; lv2:appliesTo <urn:songsynth:lv2:Reverb> ;\n"
         "  lv2:port [ lv2:symbol \"loudness\" ; pset:value 1.0 ] .\n",
         "sets 'loudness', which Reverb does not have"},
        {"@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "<> a pset:Preset ; lv2:appliesTo <urn:songsynth:lv2:Reverb> ;\n"
         "  lv2:port [ lv2:symbol \"mix\" ; pset:value \"loud\" ] .\n",
         "gives mix no number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        const std::string file = dir / "bad.ttl";
        std::ofstream(file) << c.turtle;
        try {
            compiledChunk(dir, source(file, "Reverb", "bad"));
            // Reached only if the compiler took the file. An exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const SourceError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            // The message must name the file as well as the fault, since the mistake is in the
            // preset file and not in song.yaml.
            EXPECT_NE(what.find("bad.ttl"), std::string::npos) << what;
        }
    }
}

}  // namespace

namespace {

// `songc presets --from` writes a host's presets as the source's own preset file, which gives
// the song the same device settings as the Turtle file does.
TEST(Lv2Preset, SongcConvertsAHostPresetIntoThePresetFileForm) {
    TempDir dir;
    Lv2Host host(plugintest::bundleDir(), Lv2Ports::uri(DeviceId::SubtractiveSynth), kRate);
    // Values such as 0.123456 and 777.7 show whether digits are lost on the way through text.
    for (const Setting& s : std::vector<Setting>{{"filterCutoff", 777.7f},
                                                 {"ampDecay", 5.5f},
                                                 {"osc3Volume", 0.123456f},
                                                 {"filterType", 3},
                                                 {"voiceCount", 7}})
        host.setControl(s.symbol, s.value);
    const std::string saved = host.savePreset(dir.path.string(), "dark pad");
    const auto converted =
        plugintest::run(std::string(SONGC_EXECUTABLE) + " presets --from " + saved);
    ASSERT_EQ(converted.status, 0) << converted.err;
    // rfind from 0 tests for a prefix: the output must open with the kind and then the hyphenated
    // name, with nothing printed before them.
    EXPECT_EQ(converted.out.rfind("SubtractiveSynth:\n  dark-pad:\n", 0), 0u) << converted.out;
    EXPECT_NE(converted.out.find("filterCutoff: "), std::string::npos);
    EXPECT_EQ(converted.out.find("osc1Shape"), std::string::npos) << "defaults are left out";
    std::ofstream(dir / "my-presets.yaml") << converted.out;
    // Compares the device chunks, so a value rounded differently by either form shows up. Both
    // calls write the same song.yaml, which is harmless as each has compiled its song before it
    // returns.
    EXPECT_EQ(compiledChunk(dir, source(dir / "my-presets.yaml", "SubtractiveSynth", "dark-pad")),
              compiledChunk(dir, source(saved, "SubtractiveSynth", "dark-pad")));

    const auto missing =
        plugintest::run(std::string(SONGC_EXECUTABLE) + " presets --from " + dir / "none.ttl");
    // A file that cannot be read has to end in status 1 with its name on the error stream.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.ttl"), std::string::npos) << missing.err;
}

}  // namespace
