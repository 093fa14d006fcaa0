// The songc command line, run as a musician would run it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/BlobBuilder.h"
#include "tests/support/TempDir.h"

namespace {

// Runs the built songc program through a shell, in a fresh temporary folder for each test, and
// checks exit status, messages and written files. The first test is a chain: the blob that build
// writes feeds info, graph and dump, and the dumped source is built again and must give the same
// bytes, so the order of its steps matters. The second test tells errors, which end with status 1,
// from warnings, which let the build finish.
const std::string kSongc = SONGC_EXECUTABLE;
const std::string kExample = std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example.yaml";

// Changes into the temporary folder first, so that relative names in the arguments resolve there
// and appear in messages as they were typed. The quoting holds for paths that contain no single
// quote.
CommandResult songc(const std::string& arguments, const TempDir& dir) {
    return runCommand("cd '" + dir.path.string() + "' && '" + kSongc + "' " + arguments, dir);
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before songc is started on it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace

TEST(SongcCli, BuildDumpInfoAndGraphOfTheExample) {
    TempDir dir;
    auto result = songc("build '" + kExample + "' -o song.bin --depfile song.bin.d", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Kept for two later checks: the size that info reports and the bytes of the rebuilt blob.
    const auto blob = readFile(dir / "song.bin");
    ASSERT_FALSE(blob.empty());
    const std::string depfile = readText(dir / "song.bin.d");
    EXPECT_NE(depfile.find("song.bin: " + kExample), std::string::npos) << depfile;
    EXPECT_NE(depfile.find("example-kick.wav"), std::string::npos) << depfile;

    result = songc("info song.bin", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The length follows from the tempo: 32 beats at 110 per minute last 32 * 60 / 110 = 17.4545
    // s, printed as 17.455.
    for (const char* line :
         {"tempo        110 beats per minute", "sample rate  44100 Hz",
          "length       17.455 s = 32.000 beats", "tracks       5",
          "events       320: NoteOn 160, NoteOff 160", "automations  1 (3 points)",
          "receives     5 (4 into main, 1 into side-chain)"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    EXPECT_NE(result.out.find("size         " + std::to_string(blob.size()) + " bytes"),
              std::string::npos);
    // A source is summarised with its track names.
    result = songc("info '" + kExample + "'", dir);
    EXPECT_NE(result.out.find("track 0 bass: SubtractiveSynth > Distortion"), std::string::npos)
        << result.out;

    result = songc("graph song.bin -o song.dot", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string dot = readText(dir / "song.dot");
    EXPECT_NE(dot.find("t2 -> t3 [label=\"0.0 dB\\nside-chain\""), std::string::npos) << dot;
    EXPECT_NE(dot.find("t3 -> t4"), std::string::npos) << dot;
    // Graphviz is optional: without dot on the path this step is left out and the test can still
    // pass. With it, dot parses the whole graph, which the text searches above cannot do.
    if (std::system("command -v dot >/dev/null 2>&1") == 0) {
        result = runCommand(
            "dot -Tpng '" + (dir / "song.dot") + "' -o '" + (dir / "song.png") + "'", dir);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_GT(std::filesystem::file_size(dir / "song.png"), 1000u);
    }

    result = songc("dump song.bin -o back.yaml", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "back-2-0.wav")) << result.err;
    result = songc("build back.yaml -o back.bin", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir / "back.bin"), blob);
}

TEST(SongcCli, ErrorsExitWithOneAndNameThePlace) {
    TempDir dir;
    writeText(dir / "bad.yaml",
              "song: {tempo: 120, length: 1 beats}\ntracks:\n  - devices: [{kind: Fm}]\n");
    auto result = songc("build bad.yaml -o out.bin", dir);
    EXPECT_EQ(result.status, 1);
    // Lines and columns count from 1: on the third line the value Fm starts at column 22, so the
    // error points at the value and not at its key.
    EXPECT_NE(result.err.find("bad.yaml:3:22: error: unknown device kind 'Fm'"), std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));

    // Warnings do not stop the build.
    writeText(dir / "late.yaml",
              "song: {tempo: 120, length: 1 beats}\ntracks:\n  - {name: a, receives: [{from: "
              "b}]}\n  - name: b\n");
    result = songc("build late.yaml -o late.bin", dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("late.yaml:3:33: warning: receive from 'b', a later track"),
              std::string::npos)
        << result.err;

    // A foreign blob is checked by the loader's own validation.
    BlobBuilder song;
    // The blob has a single track, number 0, so a receive from track 3 has no source.
    song.track().receive(3, 0, 1.0f);
    const auto bytes = song.bytes();
    std::ofstream(dir / "foreign.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    result = songc("info foreign.bin", dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.err.find("foreign.bin: song blob, track 0, receive 0 (byte 28): source track 3"),
        std::string::npos)
        << result.err;
    // For an unknown command the test asks for a nonzero status, not for 1 in particular.
    result = songc("frobnicate", dir);
    EXPECT_NE(result.status, 0);
}
