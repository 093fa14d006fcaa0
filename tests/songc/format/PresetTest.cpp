// Presets: `preset: NAME` on a device, params beside it winning, user preset files and the
// `songc presets` listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "devices/DeviceFactory.h"
#include "engine/BlobWriter.h"
#include "engine/Song.h"
#include "songc/format/PresetLibrary.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SourceError.h"
#include "tests/support/TempDir.h"

namespace {

// Compiles small song texts in memory and checks what their presets leave behind: the parameter
// floats in a device's chunk, the text and position of an error, or the level of the rendered
// audio. The compile-based tests share one path, from a text through SongCompiler to SongData,
// whose first device on the first track is then unpacked into floats in table order. User preset
// files are written to a temporary directory before the compile that refers to them. The listing
// test runs the songc executable instead and reads its output.
const std::string kSongc = SONGC_EXECUTABLE;

std::string song(const std::string& device, const std::string& top = "") {
    return top + "song: {tempo: 120, length: 4 beats}\ntracks:\n  - devices:\n      - " + device +
           "\n";
}

// Drops the last four bytes, which are the chunk's size and not a parameter, so 40 bytes give 9
// floats. The chunk must hold at least four bytes: on an empty one the unsigned subtraction would
// wrap to a huge count.
std::vector<float> chunkFloats(const SongData& data) {
    const std::vector<std::uint8_t>& chunk = data.tracks[0].devices[0].chunk;
    std::vector<float> out(chunk.size() / 4 - 1);
    std::memcpy(out.data(), chunk.data(), 4 * out.size());
    return out;
}

// A warning fails the calling test but does not stop it, so a preset value that compiles with a
// complaint is noticed wherever this helper is used.
SongData compile(const std::string& text, const std::string& dir = ".") {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    SongData data = compiler.compileText(text, "song.yaml", dir);
    EXPECT_TRUE(diagnostics.warnings().empty());
    return data;
}

// The index in the parameter table is also the index in the result of chunkFloats, which lets
// tests look a value up by name. An unknown name gives -1, which must not be used as an index.
int paramIndex(DeviceId kind, std::string_view name) {
    const auto table = deviceParams(kind);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return static_cast<int>(i);
    return -1;
}

// A text that compiles gives an empty string and leaves `where` as it was. The expected messages
// are not empty, so a missing error fails the search for them.
std::string errorOf(const std::string& text, const std::string& dir, SourcePosition& where) {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    try {
        compiler.compileText(text, "song.yaml", dir);
    } catch (const SourceError& e) {
        where = e.position();
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Presets, BuiltInsCoverTheFamiliesAndEffectsAndReadCleanly) {
    const PresetLibrary library = PresetLibrary::builtIn();
    for (const char* name : {"bass", "pad", "lead", "keys", "pluck", "strings", "brass", "bell",
                             "room", "hall", "echo", "ducking"})
        EXPECT_NE(library.findAnyKind(name), nullptr) << name;
    // Every value is exact: the built-in file draws no warnings.
    const std::string text = readText(std::string(SONGSYNTH_SOURCE_DIR) + "/song/presets.yaml");
    // The file is read a second time from the source tree because builtIn() hands back no
    // diagnostics to look at.
    PresetLibrary again;
    Diagnostics diagnostics;
    again.addText(text, "presets.yaml", diagnostics);
    EXPECT_TRUE(diagnostics.warnings().empty());
    // Equal counts show that the library built into the program and the file in the tree hold the
    // same number of presets.
    EXPECT_EQ(again.list().size(), library.list().size());
}

TEST(Presets, ParamsBesideThePresetOverrideIt) {
    const PresetLibrary library = PresetLibrary::builtIn();
    const Preset& bass = library.find(DeviceId::SubtractiveSynth, "bass", {});
    const std::vector<float> defaults = chunkFloats(compile(song("{kind: SubtractiveSynth}")));
    const std::vector<float> preset =
        chunkFloats(compile(song("{kind: SubtractiveSynth, preset: bass}")));
    const std::vector<float> overridden =
        chunkFloats(compile(song("{kind: SubtractiveSynth, preset: bass, params: {filterCutoff: 20 "
                                 "Hz, ampRelease: 1 ms}}")));
    const int cutoff = paramIndex(DeviceId::SubtractiveSynth, "filterCutoff");
    const int release = paramIndex(DeviceId::SubtractiveSynth, "ampRelease");
    ASSERT_GE(cutoff, 0);
    std::vector<float> expected = defaults;
    // A preset lists pairs of parameter index and normalised value. Parameters it leaves out keep
    // the table default, so the expected chunk starts as a copy of the defaults.
    for (const auto& [index, value] : bass.values) expected[index] = value;
    EXPECT_EQ(preset, expected);
    EXPECT_NE(preset, defaults);
    // The preset sets both; the params given win, and the rest of the preset stays.
    EXPECT_NE(expected[cutoff], 0.0f);
    // 20 Hz and 1 ms are the bottom of their ranges, so both normalise to exactly 0. The check
    // above makes sure the preset's own cutoff is not 0 already, or the override could not be told
    // from the preset.
    expected[cutoff] = 0.0f;
    expected[release] = 0.0f;
    EXPECT_EQ(overridden, expected);
}

TEST(Presets, UserFileAddsAndReplacesPresetsRelativeToTheSource) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "sounds");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the compiler opens it.
    std::ofstream(dir / "sounds/mine.yaml")
        << "Reverb:\n  cave: {size: 2, mix: 40%}\n  room: {mix: 0}\n";
    // The path has to be resolved against the directory given to compile(), not the working
    // directory of the test, where no such file is written.
    const std::string top = "presets: sounds/mine.yaml\n";
    const std::vector<float> cave =
        chunkFloats(compile(song("{kind: Reverb, preset: cave}", top), dir.path.string()));
    EXPECT_FLOAT_EQ(cave[paramIndex(DeviceId::Reverb, "mix")], 0.4f);
    EXPECT_FLOAT_EQ(cave[paramIndex(DeviceId::Reverb, "size")], 1.0f);  // 2 of 0..2
    // A user preset of a built-in name replaces it: this room is dry.
    const std::vector<float> room =
        chunkFloats(compile(song("{kind: Reverb, preset: room}", top), dir.path.string()));
    EXPECT_EQ(room[paramIndex(DeviceId::Reverb, "mix")], 0.0f);
}

TEST(Presets, ErrorsNameThePlaceAndSuggest) {
    TempDir dir;
    std::ofstream(dir / "bad.yaml") << "Reverb:\n  cave:\n    size: 2\n    mixx: 40%\n";
    std::ofstream(dir / "range.yaml") << "Equalizer:\n  boom: {band1Gain: 40 dB}\n";
    // `file`, `line` and `column` say where the error must point, which for a faulty user file is
    // inside that file and not at the `presets:` line naming it. Only a file that can't be opened
    // is reported at its name in song.yaml.
    const struct {
        const char* name;
        std::string text;
        std::string file;
        int line, column;
        const char* message;
    } cases[] = {
        {"unknown preset", song("{kind: SubtractiveSynth, preset: bas}"), "song.yaml", 4, 42,
         "unknown preset 'bas' of SubtractiveSynth (did you mean 'bass'?); its presets are "},
        {"preset of another kind", song("{kind: FmSynth, preset: hall}"), "song.yaml", 4, 33,
         "unknown preset 'hall' of FmSynth"},
        {"sampler", song("{kind: GsmSampler, preset: kick}"), "song.yaml", 4, 36,
         "GsmSampler has no presets"},
        {"chunk", song("{kind: Reverb, chunk: '00', preset: hall}"), "song.yaml", 4, 45,
         "a device given by its chunk takes no preset"},
        {"unknown parameter in a user file", song("{kind: Reverb}", "presets: bad.yaml\n"),
         "bad.yaml", 4, 5, "unknown parameter 'mixx' of Reverb (did you mean 'mix'?)"},
        {"value out of range in a user file", song("{kind: Reverb}", "presets: range.yaml\n"),
         "range.yaml", 2, 21, "outside"},
        {"missing user file", song("{kind: Reverb}", "presets: none.yaml\n"), "song.yaml", 1, 10,
         "preset file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourcePosition where;
        const std::string message = errorOf(c.text, dir.path.string(), where);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Only the last part of the path is compared, since the user files sit in a temporary
        // directory.
        EXPECT_EQ(std::filesystem::path(where.file).filename(), c.file) << message;
        EXPECT_EQ(where.line, c.line) << message;
        EXPECT_EQ(where.column, c.column) << message;
    }
}

TEST(Presets, SongcListsThemAllOrOneKind) {
    TempDir dir;
    CommandResult all = runCommand("'" + kSongc + "' presets", dir);
    ASSERT_EQ(all.status, 0) << all.err;
    for (const char* line : {"SubtractiveSynth\n", "  bass: ", "FmSynth\n", "  bell: ", "Reverb\n",
                             "  hall: size 2, ", "Compressor\n", "  ducking: sideChain 1, "})
        EXPECT_NE(all.out.find(line), std::string::npos) << line << "\n" << all.out;
    CommandResult reverb = runCommand("'" + kSongc + "' presets Reverb", dir);
    ASSERT_EQ(reverb.status, 0) << reverb.err;
    // rfind with position 0 can match only at the start, so this asks that the listing begins with
    // Reverb and has no other kind before it.
    EXPECT_EQ(reverb.out.rfind("Reverb\n", 0), 0u) << reverb.out;
    EXPECT_NE(reverb.out.find("  room: "), std::string::npos);
    EXPECT_EQ(reverb.out.find("bass"), std::string::npos);
    CommandResult wrong = runCommand("'" + kSongc + "' presets Reverbb", dir);
    EXPECT_EQ(wrong.status, 1);
    // The whole of the error output is compared, so adding, renaming or reordering a device kind
    // means changing this text.
    EXPECT_EQ(wrong.err,
              "songc: unknown device kind 'Reverbb' (did you mean 'Reverb'?); the kinds are "
              "FmSynth, SubtractiveSynth, GsmSampler, Distortion, Equalizer, BitCrusher, "
              "StereoDelay, Compressor, Reverb\n");
}

TEST(Presets, NoneClipsOnAFullVelocityChordOfFourNotes) {
    // Four notes at velocity 127, held for two bars and let ring, into a master at its default
    // volume. An effect preset follows the keys preset; its chord has to fit on its own too.
    const std::string chord =
        "patterns:\n  chord: {rowsPerBeat: 1, velocity: 127, rows: "
        "[C-4 E-4 G-4 B-4, ..., ..., ..., ..., ..., ..., ..., off off off "
        "off]}\n";
    const PresetLibrary library = PresetLibrary::builtIn();
    for (const Preset* preset : library.list()) {
        const std::string kind = deviceKindName(static_cast<int>(preset->kind));
        const bool instrument = preset->kind == DeviceId::FmSynth ||
                                preset->kind == DeviceId::SubtractiveSynth ||
                                preset->kind == DeviceId::GsmSampler;
        // An instrument preset plays the chord by itself. An effect needs something to work on, so
        // it gets the FmSynth keys preset in front of it.
        const std::string devices = instrument
                                        ? "[{kind: " + kind + ", preset: " + preset->name + "}]"
                                        : "[{kind: FmSynth, preset: keys}, {kind: " + kind +
                                              ", preset: " + preset->name + "}]";
        // At 120 beats a minute the 16 beats last 8 seconds. With one row to a beat, the chord
        // starts on row 0 and is released on row 8, after 4 seconds, which leaves 4 more for
        // release and effect tails. The master is the last track, where the loop below looks for
        // it.
        const SongData data = compile("song: {tempo: 120, length: 16 beats}\n" + chord +
                                      "tracks:\n  - name: synth\n    devices: " + devices +
                                      "\n    order: [chord]\n  - name: master\n"
                                      "    receives: [{from: synth}]\n");
        const std::vector<std::uint8_t> blob = BlobWriter::write(data);
        // Song is given a bare pointer into the blob, so the blob is declared first and outlives
        // it.
        Song song(blob.data(), blob.size(), nullptr, 1);
        float peak = 0.0f;
        constexpr int kBlock = 1000;
        const auto frames = static_cast<std::int64_t>(song.length * song.sampleRate);
        // Whole blocks are rendered, so the end may be overshot: 2500 frames would take three
        // blocks, 3000 frames. The peak is collected after each block because the buffers hold one
        // block at a time.
        for (std::int64_t done = 0; done < frames; done += kBlock) {
            song.renderBlock(kBlock);
            const Track& master = *song.tracks.back();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    peak = std::max(peak, std::fabs(master.buffers[c][i]));
        }
        // A peak of 1.0 is 0 dB and already fails the strict limit; 0.5 is about -6 dB. Complete
        // silence gives minus infinity, which passes the upper limit and is caught by the lower
        // one.
        const double db = 20.0 * std::log10(static_cast<double>(peak));
        EXPECT_LT(db, 0.0) << kind << " preset " << preset->name << " peaks at " << db << " dBFS";
        // A preset that plays nothing would pass; every one is heard.
        EXPECT_GT(db, -40.0) << kind << " preset " << preset->name;
    }
}
