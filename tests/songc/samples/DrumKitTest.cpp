// The drum kit songc carries: named in a source as sample: kit:NAME, listed by songc kit.
#include <gtest/gtest.h>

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
    EXPECT_EQ(names, (std::vector<std::string>{"kick", "snare", "hat", "clap", "tom", "openhat",
                                               "crash"}));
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
                      "snare, hat, clap, tom, openhat, crash (songc kit lists them)"),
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
