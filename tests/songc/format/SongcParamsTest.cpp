// songc params, --version and help: the reference generated from the parameter tables, and the
// command line's own documentation.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempDir.h"

namespace {

// Runs the songc executable as a user would and checks its exit status, standard output and
// standard error. Most checks look for fragments of the output, so unrelated wording can change
// freely; the Markdown reference is the exception and must equal the file in the source tree. Each
// test works in its own temporary directory.
const std::string kSongc = SONGC_EXECUTABLE;

// The quotes keep an executable path with spaces in one piece. `arguments` is passed on unquoted,
// so that `params Reverb` arrives as two words.
CommandResult songc(const std::string& arguments, const TempDir& dir) {
    return runCommand("'" + kSongc + "' " + arguments, dir);
}

}  // namespace

TEST(SongcParams, DocsParamsIsTheCurrentGeneratedReference) {
    TempDir dir;
    const auto result = songc("params --markdown", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The comparison is exact, so a changed name, range, default or even column width in the
    // generated tables calls for a new docs/params.md.
    EXPECT_EQ(readText(std::string(SONGSYNTH_SOURCE_DIR) + "/docs/params.md"), result.out)
        << "docs/params.md is out of date: run build/songc/songc params --markdown > "
           "docs/params.md";
}

TEST(SongcParams, NamesUnitsRangesDefaultsAndWhatSettingsMean) {
    TempDir dir;
    // Fragments such as `ratio       2 .. 20           2` include the padding between columns. A
    // longer parameter name in the same kind can shift that padding and fail the test though the
    // values are right.
    const struct {
        const char* kind;
        std::vector<std::string> lines;
    } cases[] = {
        {"Reverb",
         {"0  size ", "0 = lines ×1, 1 = lines ×5, 2 = lines ×10",
          "2  lowCutFrequency   20 .. 20000 Hz  200 Hz"}},
        {"SubtractiveSynth",
         {"0 = lowpass, 1 = highpass, 2 = bandpass, 3 = notch", "0 = sawtooth … 1 = pulse",
          "ampAttack         1 .. 5001 ms"}},
        {"Distortion", {"0 = fold, 1 = scaled clip, 2 = cube", "0 gives silence"}},
        {"Compressor",
         {"0 = off", "1 = on (the side-chain pair drives it)",
          "3  ratio       2 .. 20           2"}},
        {"GsmSampler", {"GsmSampler: no parameters"}},
    };
    for (const auto& c : cases) {
        const auto result = songc(std::string("params ") + c.kind, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    }
    const auto all = songc("params", dir);
    for (const char* kind : {"FmSynth\n", "Equalizer\n", "BitCrusher\n", "StereoDelay\n"})
        EXPECT_NE(all.out.find(kind), std::string::npos) << kind;
    const auto unknown = songc("params Reverbb", dir);
    EXPECT_EQ(unknown.status, 1);
    // Matched from the start of the error output but only up to the first kind, which leaves the
    // rest of the list free to grow.
    EXPECT_EQ(unknown.err.rfind("songc: no device kind named 'Reverbb'; the kinds are FmSynth", 0),
              0u)
        << unknown.err;
}

TEST(SongcParams, VersionAndHelpFollowTheCommandLineConventions) {
    TempDir dir;
    auto result = songc("--version", dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("songc ", 0), 0u) << result.out;
    // Any digit will do as a version number, so a new release does not touch this test.
    EXPECT_NE(result.out.find_first_of("0123456789"), std::string::npos) << result.out;

    result = songc("help", dir);
    EXPECT_EQ(result.status, 0);
    for (const char* command : {"build", "render", "play", "params", "help"})
        EXPECT_NE(result.out.find(std::string("  ") + command), std::string::npos) << command;
    // Both spellings must give identical text, here for the general help and below for a single
    // command.
    EXPECT_EQ(result.out, songc("--help", dir).out);

    result = songc("help render", dir);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("--from"), std::string::npos) << result.out;
    EXPECT_EQ(result.out, songc("render --help", dir).out);

    result = songc("help frobnicate", dir);
    // Asking for help on an unknown command is a failure, reported on standard error, and does not
    // fall back to the general help.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no command named 'frobnicate'"), std::string::npos) << result.err;
}
