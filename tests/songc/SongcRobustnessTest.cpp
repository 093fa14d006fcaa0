// The song compiler under hostile input: samples that are not files, values that overflow,
// nesting and numbers beyond reason, and the memory a dump of a large blob takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SourceError.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Feeds the song compiler input it must refuse or carry through unchanged, and checks that each
// refusal is prompt, short and placed. The first three tests call the compiler inside this process
// through compile, which turns a SourceError into a result that can be compared. The others start
// songc in a shell, because they look at exit status, standard error, peak memory or the files
// left behind. Round trips go from blob to dumped source and back, and compare bytes.
const std::string kSongc = SONGC_EXECUTABLE;

// Either message is empty and song holds the compiled data, or message and position describe the
// error and song stays as it was default constructed.
struct CompileResult {
    std::string message;  // empty when it compiled
    // Meaningful only when message is not empty.
    SourcePosition position;
    SongData song;
};

// The name bad.yaml is only a label, as the text comes from memory; baseDir is the folder given
// for relative sample names. Only SourceError is caught: another exception leaves the function and
// fails the test, so bad input has to be reported as an error with a place.
CompileResult compile(const std::string& text, const std::string& baseDir = ".") {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    CompileResult result;
    try {
        result.song = compiler.compileText(text, "bad.yaml", baseDir);
    } catch (const SourceError& e) {
        result.message = e.what();
        result.position = e.position();
    }
    return result;
}

// Makes the shell take the text literally, spaces included. It holds as long as the text has no
// single quote of its own.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

TEST(SongcRobustness, SamplesMustBeRegularFilesOfBoundedSize) {
    TempDir dir;
    fs::create_directory(dir.path / "folder.wav");
    mkfifo((dir / "fifo.wav").c_str(), 0600);  // nobody writes it: opening it must not wait
    { std::ofstream big(dir / "big.wav"); }
    // One byte over the limit: 256 * 1048576 + 1 = 268435457, the number the message must show.
    fs::resize_file(dir.path / "big.wav", (256u << 20) + 1);  // sparse: takes no disk
    const struct {
        std::string sample;
        const char* reason;
    } cases[] = {
        {"/dev/zero", "it is not a regular file"},
        {"fifo.wav", "it is not a regular file"},
        {"folder.wav", "it is a folder, not a sound file"},
        {"big.wav", "268435457 bytes exceed the limit of 256 MiB for a sample"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        // compile runs in this process, so the time is checked only once it has returned. The
        // bound catches a refusal that comes after reading much of the input.
        const auto start = std::chrono::steady_clock::now();
        const CompileResult result = compile(
            "song: {tempo: 120, length: 4}\ntracks:\n  - devices: [{kind: GsmSampler, sample: " +
                c.sample + "}]\n",
            dir.path.string());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(result.message.find("cannot use '"), std::string::npos) << result.message;
        EXPECT_NE(result.message.find(c.reason), std::string::npos) << result.message;
        // The place is the sample's value: in the third line "sample:" ends at column 40 and the
        // value starts at 42, whatever its text.
        EXPECT_EQ(result.position.line, 3);
        EXPECT_EQ(result.position.column, 42);
    }
}

TEST(SongcRobustness, ValuesThatCannotBeUsedAreErrorsAtTheirPlace) {
    const std::string header = "song: {tempo: 120, length: 4}\n";
    // The bounds follow from the largest float, about 3.4e38. A gain of 800 dB is 10^(800/20) =
    // 1e40 and so too large, though 800 itself is an ordinary number. A length of 1000000 beats at
    // tempo 1 is 60000000 s, far over the 48635 s limit. Positions of !raw values are those of the
    // tag, and a comment line inside an event block still counts as a line.
    const struct {
        const char* name;
        std::string text;
        int line, column;
        const char* message;
    } cases[] = {
        {"!raw beyond float",
         header + "tracks:\n  - devices: [{kind: Distortion, params: {mix: !raw 1e39}}]\n", 3, 48,
         "a !raw value of mix must fit a 32-bit float"},
        {"!raw below float",
         header + "tracks:\n  - devices: [{kind: Distortion, params: {mix: !raw -4e38}}]\n", 3, 48,
         "must fit a 32-bit float"},
        {"linear gain beyond float", header + "tracks:\n  - volume: 1e39\n", 3, 13,
         "volume '1e39' is too large for a 32-bit float"},
        {"gain in dB beyond float", header + "tracks:\n  - volume: 800 dB\n", 3, 13,
         "too large for a 32-bit float"},
        {"length of 300 digits",
         "song:\n  tempo: 120\n  length: " + std::string(300, '9') + " s\ntracks: [{}]\n", 3, 11,
         "length '999999999999... (302 characters)' is longer than a song can be (48635 s at "
         "44100 Hz)"},
        {"length in beats beyond the frame counter",
         "song:\n  tempo: 1\n  length: 1000000\ntracks: [{}]\n", 3, 11,
         "is longer than a song can be"},
        {"tempo of 300 digits", "song:\n  tempo: " + std::string(300, '9') + "\ntracks: [{}]\n", 2,
         10, "tempo 999999999999... (300 characters) is outside 1..100000"},
        {"nesting a million deep",
         "song: {tempo: 120}\ntracks:\n  - " + std::string(1000000, '[') +
             std::string(1000000, ']') + "\n",
         4, 0, "lists and maps nest too deeply here"},
        {"event line beyond its range",
         header + "tracks:\n  - devices: [{kind: FmSynth}]\n    events: |\n      0 on C-4 100\n"
                  "      10 off C-4 200\n",
         6, 18, "velocity 200 is outside 0..127"},
        {"event line with a field too many",
         header + "tracks:\n  - devices: [{kind: FmSynth}]\n    events: |\n      0 on C-4 100 7\n",
         5, 20, "an event line is 'frame on|off|type note velocity', with nothing more"},
        {"event lines out of order",
         header + "tracks:\n  - devices: [{kind: FmSynth}]\n    events: |\n      9 on C-4 100\n"
                  "      # a comment line\n      3 off C-4 0\n",
         7, 7, "events must be in time order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CompileResult result = compile(c.text);
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
        // The message must stay short even where the input is 300 digits or a million brackets, so
        // long values have to be cut, as in the 12 digits followed by a character count.
        EXPECT_LT(result.message.size(), 200u) << result.message;
        EXPECT_EQ(result.position.line, c.line) << result.message;
        // A column of 0 in the table means that only the line is checked.
        if (c.column > 0) {
            EXPECT_EQ(result.position.column, c.column) << result.message;
        }
    }
    // The largest float is still a value.
    EXPECT_EQ(compile(header + "tracks:\n  - devices: [{kind: Distortion, params: {mix: !raw "
                               "3.4028235e38}}]\n")
                  .message,
              "");
}

// Writes the same four events in both notations and compares the blobs, so the two parsers must
// agree on names, numeric types and the !raw tag.
TEST(SongcRobustness, EventLinesCompileLikeTheEventList) {
    const std::string header =
        "song: {tempo: 120, length: 4}\ntracks:\n  - devices: [{kind: FmSynth}]\n";
    // The text block also holds a trailing comment and an empty line, neither of which may become
    // an event. With !raw, note 200 and velocity 255 are accepted, while a plain line is held to
    // velocities of 0..127.
    const CompileResult lines = compile(header +
                                        "    events: |  # frame, type, note, velocity\n"
                                        "      0 on C-4 100\n\n      10 off C#4 0\n"
                                        "      !raw 12 on 200 255\n      20 7 3 4\n");
    const CompileResult list =
        compile(header +
                "    events:\n      - [0, on, C-4, 100]\n"
                "      - [10, off, C#4, 0]\n      - !raw [12, on, 200, 255]\n"
                "      - [20, 7, 3, 4]\n");
    // Both must have compiled before the blobs are compared: two failed compiles would leave two
    // default songs, which could be equal.
    ASSERT_EQ(lines.message, "");
    ASSERT_EQ(list.message, "");
    EXPECT_EQ(BlobWriter::write(lines.song), BlobWriter::write(list.song));
    ASSERT_EQ(lines.song.tracks[0].events.size(), 4u);
    // Checks the value itself, since the comparison above would also pass if both notations
    // changed note 200 in the same way.
    EXPECT_EQ(lines.song.tracks[0].events[2].note, 200);
}

// Infinities and NaN are legal bit patterns in a blob, so a dump has to find a notation that
// brings back the exact bits.
TEST(SongcRobustness, DumpOfNonFiniteParametersCompilesBack) {
    TempDir dir;
    const float inf = std::numeric_limits<float>::infinity();
    BlobBuilder song(120, 44100, 1.0);
    song.track()
        .device(DeviceId::Distortion, paramChunk({inf, 0.5f, -inf, 0.5f}))
        .device(DeviceId::Equalizer, paramChunk({std::numeric_limits<float>::quiet_NaN()}));
    const auto blob = song.bytes();
    std::ofstream(dir / "odd.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()),
               static_cast<std::streamsize>(blob.size()));
    const auto dumped = runCommand(
        quoted(kSongc) + " dump " + quoted(dir / "odd.bin") + " -o " + quoted(dir / "odd.yaml"),
        dir);
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // Shows that at least one device was written as a quoted chunk instead of as named parameters.
    EXPECT_NE(readText(dir / "odd.yaml").find("chunk: \""), std::string::npos);
    const auto built = runCommand(
        quoted(kSongc) + " build " + quoted(dir / "odd.yaml") + " -o " + quoted(dir / "back.bin"),
        dir);
    ASSERT_EQ(built.status, 0) << built.err;
    // Compares bytes, not floats: a NaN is unequal even to itself, so a comparison of parameter
    // values could not succeed.
    EXPECT_EQ(readFile(dir / "back.bin"), blob);
}

TEST(SongcRobustness, DumpMemoryStaysWithinASmallMultipleOfTheBlob) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory swamps the figure";
#endif
    // A million events that lie on no row grid: the dump writes them all as raw events.
    constexpr int kEvents = 1000000;
    BlobBuilder song(120, 44100, 30.0);
    TrackBuilder track = song.track();
    track.device(DeviceId::FmSynth);
    // Events come in pairs with one note: i / 2 is the same for both, so 26 and 27 both get 60 +
    // 13 % 12 = 61. The even one has type 0 and velocity 100, the odd one type 1 and velocity 0.
    // The steps of 7 and 3 alternate, which keeps the events off a regular grid.
    for (int i = 0; i < kEvents; ++i)
        track.event(i % 2 == 0 ? 7 : 3, i % 2, 60 + i / 2 % 12, i % 2 == 0 ? 100 : 0);
    const auto blob = song.bytes();
    TempDir dir;
    std::ofstream(dir / "big.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()),
               static_cast<std::streamsize>(blob.size()));
    // GNU time reports the peak of songc alone: a child forked from this test would count the
    // test's own pages too.
    if (std::system("test -x /usr/bin/time") != 0) GTEST_SKIP() << "no /usr/bin/time";
    // The -o option sends the figure to a file of its own, apart from what songc prints. %M is the
    // largest resident size in kilobytes, hence the factor of 1024 below.
    const auto result =
        runCommand("/usr/bin/time -f 'peak %M' -o " + quoted(dir / "peak") + " " + quoted(kSongc) +
                       " dump " + quoted(dir / "big.bin") + " -o " + quoted(dir / "big.yaml"),
                   dir);
    ASSERT_EQ(result.status, 0) << result.err;
    double peakKilobytes = 0.0;
    // sscanf returns the number of values it converted, so anything but 1 means that the file held
    // no figure and the bound below would be tested against 0.
    ASSERT_EQ(std::sscanf(readText(dir / "peak").c_str(), "peak %lf", &peakKilobytes), 1);
    const double peakBytes = peakKilobytes * 1024.0;
    std::printf("dump of a %zu-byte blob: peak %.0f MB, %.1f times the blob\n", blob.size(),
                peakBytes / 1e6, peakBytes / blob.size());
    // The bound grows with the input: a blob of 8 MB would allow a peak of 160 MB. It covers the
    // whole process, program code and libraries included.
    EXPECT_LT(peakBytes, 20.0 * blob.size());
    // And it compiles back to the same bytes.
    ASSERT_EQ(runCommand(quoted(kSongc) + " build " + quoted(dir / "big.yaml") + " -o " +
                             quoted(dir / "back.bin"),
                         dir)
                  .status,
              0);
    // Compared inside EXPECT_TRUE, so a mismatch reports false without printing the contents of
    // two large vectors.
    EXPECT_TRUE(readFile(dir / "back.bin") == blob);
}

// The links give /dev/zero the endings .yaml, .bin and .mid, so that each kind of input is tried
// with an endless file. The check has to look at the target of a link, not at the link. Errors in
// a source read "name: error: ...", those in blobs and MIDI files "name: ...".
TEST(SongcRobustness, InputsAreRegularFilesOfBoundedSizeForEveryCommand) {
    TempDir dir;
    fs::create_symlink("/dev/zero", dir.path / "zero.yaml");
    fs::create_symlink("/dev/zero", dir.path / "zero.bin");
    fs::create_symlink("/dev/zero", dir.path / "zero.mid");
    fs::create_directory(dir.path / "folder.mid");
    mkfifo((dir / "fifo.yaml").c_str(), 0600);  // nobody writes it: opening it must not wait
    { std::ofstream big(dir / "big.bin"); }
    fs::resize_file(dir.path / "big.bin", (256u << 20) + 1);  // sparse: takes no disk
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"build zero.yaml -o out.bin", "zero.yaml: error: is not a regular file"},
        {"build fifo.yaml -o out.bin", "fifo.yaml: error: is not a regular file"},
        {"render zero.yaml -o out.wav", "zero.yaml: error: is not a regular file"},
        {"render zero.bin -o out.wav", "zero.bin: is not a regular file"},
        {"info zero.bin", "zero.bin: is not a regular file"},
        {"dump zero.bin -o out.yaml", "zero.bin: is not a regular file"},
        {"graph zero.yaml", "zero.yaml: error: is not a regular file"},
        {"info big.bin", "big.bin: is 268435457 bytes, more than the 256 MiB a song blob may have"},
        {"import /dev/zero -o out.yaml", "/dev/zero: is not a regular file"},
        {"import zero.mid -o out.yaml", "zero.mid: is not a regular file"},
        {"import folder.mid -o out.yaml", "folder.mid: is a folder, not a MIDI file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = runCommand(
            "cd " + quoted(dir.path.string()) + " && " + quoted(kSongc) + " " + c.arguments, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // One newline means one line of output: the refusal, with no second message after it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // The cases share one folder, so an output file left by one of them would make the later
        // ones fail too.
        EXPECT_FALSE(fs::exists(dir.path / "out.bin") || fs::exists(dir.path / "out.wav") ||
                     fs::exists(dir.path / "out.yaml"));
    }
}

// Whether two names mean the same file cannot be told from their text: link.yaml and x.yaml are
// one file and are tried in both directions. The sample counts as an input although it is named
// only inside the source, and the depfile counts as an output.
TEST(SongcRobustness, NoCommandWritesOverOneOfItsInputs) {
    TempDir dir;
    const std::string example = readText(std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example.yaml");
    // The example plays a sample beside it, which a build or render must not replace either.
    std::ofstream(dir / "x.yaml") << example;
    fs::copy_file(std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example-kick.wav",
                  dir.path / "example-kick.wav");
    fs::create_symlink("x.yaml", dir.path / "link.yaml");
    // Only the tag that opens a MIDI file, with nothing after it. The import case still expects
    // the refusal to write, not a complaint about the contents.
    std::ofstream(dir / "song.mid") << "MThd";
    // The dump case needs a blob to read, so this build must succeed before the table is run.
    ASSERT_EQ(runCommand("cd " + quoted(dir.path.string()) + " && " + quoted(kSongc) +
                             " build x.yaml -o x.bin",
                         dir)
                  .status,
              0);
    const struct {
        std::string arguments, message;
    } cases[] = {
        {"build x.yaml -o x.yaml",
         "cannot write \"x.yaml\": it is \"x.yaml\", which this command reads"},
        {"build x.yaml -o link.yaml", "cannot write \"link.yaml\": it is \"x.yaml\""},
        {"build link.yaml -o x.yaml", "cannot write \"x.yaml\": it is \"link.yaml\""},
        {"build x.yaml -o out.bin --depfile x.yaml", "cannot write \"x.yaml\""},
        {"build x.yaml -o example-kick.wav", "cannot write \"example-kick.wav\": it is"},
        {"dump x.bin -o x.bin", "cannot write \"x.bin\": it is \"x.bin\""},
        {"graph x.yaml -o link.yaml", "cannot write \"link.yaml\": it is \"x.yaml\""},
        {"render x.yaml -o example-kick.wav", "cannot write \"example-kick.wav\": it is"},
        {"import song.mid -o song.mid", "cannot write \"song.mid\": it is \"song.mid\""},
    };
    // Taken before the first case; after each case all inputs are compared, not just the one it
    // aimed at, so damage to another file shows up as well.
    const std::vector<std::uint8_t> kick = readFile(dir / "example-kick.wav"),
                                    bin = readFile(dir / "x.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = runCommand(
            "cd " + quoted(dir.path.string()) + " && " + quoted(kSongc) + " " + c.arguments, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(readText(dir / "x.yaml"), example);
        EXPECT_TRUE(readFile(dir / "example-kick.wav") == kick);
        EXPECT_TRUE(readFile(dir / "x.bin") == bin);
        EXPECT_EQ(readText(dir / "song.mid"), "MThd");
        // An output that replaced the link itself would leave x.yaml intact, and the comparison of
        // its text would not notice; this check does.
        EXPECT_TRUE(fs::is_symlink(dir.path / "link.yaml"));
    }
}

// With descriptor 1 closed, the next file a process opens is given that number, as POSIX hands out
// the lowest free one. Output meant for the user could then end up in an unrelated file and seem
// to succeed, so songc has to report the closed stream.
TEST(SongcRobustness, AClosedStandardOutputIsAnError) {
    TempDir dir;
    const std::string example = std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example.yaml";
    // dump is given a blob in the list below, while the other commands read the source directly.
    ASSERT_EQ(
        runCommand(quoted(kSongc) + " build " + quoted(example) + " -o " + quoted(dir / "x.bin"),
                   dir)
            .status,
        0);
    // These are the four ways to reach standard output: info, graph and dump without -o, and
    // render with "-o -". The range ends at 0.1 s, which keeps the rendering short.
    for (const std::string& arguments :
         {"info " + quoted(example), "graph " + quoted(example), "dump " + quoted(dir / "x.bin"),
          "render " + quoted(example) + " -o - --to 0.1s"}) {
        SCOPED_TRACE(arguments);
        // Closed inside the group, whose own output runCommand captures.
        const CommandResult result =
            runCommand("( " + quoted(kSongc) + " " + arguments + " 1>&- )", dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("standard output: it is closed"), std::string::npos)
            << result.err;
    }
}
