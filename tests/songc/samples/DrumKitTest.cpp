// The drum kit songc carries: named in a source as sample: kit:NAME, listed by songc kit.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "songc/samples/DrumKit.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SourceError.h"
#include "tests/support/TempDir.h"

namespace {

std::string samplerSource(const std::string& sample) {
    return "song: {tempo: 120, length: 1 bar}\npatterns:\n  hit: [C-4]\ntracks:\n"
           "  - devices: [{kind: GsmSampler, sample: '" +
           sample + "'}]\n    order: [hit]\n";
}

// The sampler chunk a source compiles to, read from a folder that holds no files at all.
std::vector<std::uint8_t> samplerChunk(const std::string& sample, Diagnostics& diagnostics) {
    TempDir empty;
    SongCompiler compiler(diagnostics);
    const SongData song =
        compiler.compileText(samplerSource(sample), "kit.yaml", empty.path.string());
    return song.tracks.at(0).devices.at(0).chunk;
}

}  // namespace

TEST(DrumKit, EverySoundPlaysFromASourceWithoutFilesOfItsOwn) {
    const std::vector<std::string> names = DrumKit::names();
    EXPECT_EQ(names,
              (std::vector<std::string>{"kick", "snare", "hat", "clap", "tom", "openhat", "crash",
                                        "lowtom", "hightom", "crash2", "ride", "ridebell",
                                        "tambourine", "cowbell", "shaker", "claves", "sidestick"}));
    for (const std::string& name : names) {
        Diagnostics diagnostics;
        const std::vector<std::uint8_t> chunk = samplerChunk("kit:" + name, diagnostics);
        // A sampler chunk of a GSM 06.10 recording: far more than its headers.
        EXPECT_GT(chunk.size(), 1000u) << name;
        EXPECT_TRUE(diagnostics.warnings().empty()) << name;
    }
    // kit:kick is the shipped song's kick, encoded as the file itself would be.
    Diagnostics diagnostics;
    EXPECT_EQ(
        samplerChunk("kit:kick", diagnostics),
        samplerChunk(std::string(SONGSYNTH_SOURCE_DIR) + "/song/samples/kick.wav", diagnostics));
    EXPECT_NE(samplerChunk("kit:kick", diagnostics), samplerChunk("kit:snare", diagnostics));
}

TEST(DrumKit, GeneralMidiDrumsHaveSoundsOfTheirOwn) {
    // The percussion songs use most, each with a sound of its own that no other of them shares.
    const std::map<int, std::string> own = {
        {36, "kick"},   {37, "sidestick"}, {38, "snare"},      {39, "clap"},    {41, "lowtom"},
        {42, "hat"},    {45, "tom"},       {46, "openhat"},    {48, "hightom"}, {49, "crash"},
        {51, "ride"},   {53, "ridebell"},  {54, "tambourine"}, {56, "cowbell"}, {57, "crash2"},
        {70, "shaker"}, {75, "claves"}};
    std::set<std::string> sounds;
    for (const auto& [note, sound] : own) {
        const DrumKit::MidiDrum drum = DrumKit::forMidiNote(note);
        EXPECT_EQ(drum.sound, sound) << note;
        EXPECT_TRUE(drum.own) << note;
        sounds.insert(sound);
    }
    EXPECT_EQ(sounds.size(), own.size());
    // Every new sound is a recording of its own, not a copy of another.
    std::set<std::vector<std::uint8_t>> files;
    for (const std::string& name : DrumKit::names()) {
        const EmbeddedFile* file = DrumKit::find(name);
        ASSERT_NE(file, nullptr) << name;
        files.insert(std::vector<std::uint8_t>(file->data, file->data + file->size));
    }
    EXPECT_EQ(files.size(), DrumKit::names().size());
    // Every note, in General MIDI's range or not, finds a sound the kit has; borrowed ones say so.
    for (int note = 0; note <= 127; ++note) {
        const DrumKit::MidiDrum drum = DrumKit::forMidiNote(note);
        EXPECT_NE(DrumKit::find(drum.sound), nullptr) << note;
        EXPECT_EQ(drum.name.empty(), note < 35 || note > 81) << note;
        if (note < 35 || note > 81) {
            EXPECT_FALSE(drum.own) << note;
        }
    }
    EXPECT_FALSE(DrumKit::forMidiNote(60).own);  // a bongo: a tom stands in
}

TEST(DrumKit, AnUnknownSoundNamesTheKit) {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    try {
        compiler.compileText(samplerSource("kit:kik"), "kit.yaml", ".");
        FAIL() << "kit:kik compiled";
    } catch (const SourceError& e) {
        EXPECT_EQ(e.position().line, 5);
        EXPECT_EQ(e.position().column, 42);
        EXPECT_NE(std::string(e.what()).find(
                      "the kit has no sound 'kik' (did you mean 'kick'?); its sounds are kick, "
                      "snare, hat, clap, tom, openhat, crash, lowtom, hightom, crash2, ride, "
                      "ridebell, tambourine, cowbell, shaker, claves, sidestick (songc kit lists "
                      "them)"),
                  std::string::npos)
            << e.what();
    }
}

TEST(DrumKit, SongcKitListsTheSoundsAsASourceNamesThem) {
    TempDir dir;
    const CommandResult result = runCommand("'" + std::string(SONGC_EXECUTABLE) + "' kit", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const std::string& name : DrumKit::names())
        EXPECT_NE(result.out.find("  kit:" + name + " "), std::string::npos) << result.out;
    // The kick lasts 0.23 s: 10240 samples at 44100 Hz, rounded up to whole GSM blocks.
    EXPECT_NE(result.out.find("kit:kick       0.23 s"), std::string::npos) << result.out;
}
