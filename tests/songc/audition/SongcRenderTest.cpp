// songc render: the player's bytes, ranges, formats, stems, solo and mute, and bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramInTerminal.h"
#include "tests/support/TempDir.h"

namespace {

// Runs the songc executable as a child process inside a temporary folder and judges it by exit
// status, printed text and the files left behind. Exact comparisons rest on one reference: the
// fixture has the short player write the whole example once, and the tests then compare songc's
// output with those bytes or slices of them. Formats that cannot be compared byte for byte are
// read back through libsndfile and compared as samples. The shell helpers change into the
// temporary folder first, so relative names in the arguments land there while the shipped songs
// are given by absolute path.
const std::string kSongc = SONGC_EXECUTABLE;
const std::string kShortPlayer = SONGSYNTH_SHORT_EXECUTABLE;
const std::string kExample = std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example.yaml";
// Fits the plain 16-bit WAV output, whose samples are compared as raw bytes. The wider formats go
// through decode() instead, so their headers may have another length.
constexpr std::size_t kWavHeaderBytes = 44;
constexpr int kRate = 44100;
// Has to agree with the tempo in docs/example.yaml, since the expected frame positions of the
// example are worked out from it.
constexpr int kExampleTempo = 110;

// The arguments are pasted into a shell command unquoted, so callers put their own single quotes
// round paths and can pass several options in one string.
CommandResult songc(const std::string& arguments, const TempDir& dir) {
    return runCommand("cd '" + dir.path.string() + "' && '" + kSongc + "' " + arguments, dir);
}

// songc writing to standard output through a pipe into file (the parentheses keep the capture of
// runCommand from taking the output; the status is that of the pipe's end).
CommandResult songcPiped(const std::string& arguments, const std::string& file,
                         const TempDir& dir) {
    // A pipe cannot be rewound, so songc has to send a finished header ahead of the samples. That
    // makes this a different route from writing to a named file.
    return runCommand("cd '" + dir.path.string() + "' && ( '" + kSongc + "' " + arguments +
                          " | cat > '" + file + "' )",
                      dir);
}

// The temporary stream closes at the end of the statement, so the text is completely written
// before a following command reads it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Zero channels stands for a file that could not be opened; frames() then gives 0 instead of
// dividing by zero, and a comparison with an expected length fails.
struct Decoded {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;  // interleaved
    std::vector<short> shorts;   // the same, as 16-bit values
    std::int64_t frames() const { return channels ? std::int64_t(samples.size()) / channels : 0; }
};

// Reads the file twice, once as floats and once as 16-bit values, leaving both conversions to
// libsndfile. A file that does not open gives the empty default.
Decoded decode(const std::string& path) {
    Decoded result;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return result;
    result.channels = info.channels;
    result.rate = info.samplerate;
    // Sized in single values, frames times channels, whereas the readf calls below count in
    // frames. Stereo needs twice as many elements as the count passed to them.
    result.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, result.samples.data(), info.frames);
    // The float pass leaves the position at the end; without going back the second pass would read
    // nothing and the shorts would stay zero.
    sf_seek(file, 0, SEEK_SET);
    result.shorts.resize(result.samples.size());
    sf_readf_short(file, result.shorts.data(), info.frames);
    sf_close(file);
    return result;
}

// Cuts the header off. The minimum keeps the start inside the vector, so a file shorter than a
// header gives an empty result.
std::vector<std::uint8_t> dataOf(const std::vector<std::uint8_t>& wav) {
    return {wav.begin() + std::min(kWavHeaderBytes, wav.size()), wav.end()};
}

// The frame of a beat position of the example, rounded halves to even as the compiler does.
std::int64_t exampleFrame(double beats) {
    // Beat 8, for example, is 8 * 60 * 44100 / 110 = 192436.36, hence frame 192436. Beats count
    // from 0 here, while positions on the command line count bars and beats from 1.
    return std::llrint(beats * 60.0 * kRate / kExampleTempo);
}

// Names in the folder, except the captured output of runCommand.
std::vector<std::string> listing(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.push_back(entry.path().filename().string());
    // The order of a directory iteration is unspecified; sorting lets two listings be compared
    // with ==.
    std::sort(names.begin(), names.end());
    return names;
}

// Shares one full render among the tests of this suite, which only read it. It is made before the
// first of them and freed after the last.
class SongcRender : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Allocated before anything can fail: a failed ASSERT returns from this function early,
        // and full then points to an empty vector rather than to nothing.
        full = new std::vector<std::uint8_t>();
        TempDir dir;
        const auto result =
            runCommand("cd '" + dir.path.string() + "' && '" + kShortPlayer + "' -w full.wav", dir);
        ASSERT_EQ(result.status, 0) << result.err;
        *full = readFile(dir / "full.wav");
    }
    static void TearDownTestSuite() { delete full; }
    static std::vector<std::uint8_t>* full;
};
std::vector<std::uint8_t>* SongcRender::full = nullptr;

}  // namespace

// Takes two routes to the same bytes: the source rendered straight to a file, and the source built
// into a blob that is then rendered through a pipe. Whole files are compared, so the header sent
// down the pipe must match as well.
TEST_F(SongcRender, SourceAndBlobGiveThePlayersBytesToAFileAndToStandardOutput) {
    TempDir dir;
    // Guards the comparisons below, since an empty reference would equal an empty output.
    ASSERT_GT(full->size(), kWavHeaderBytes);
    auto result = songc("render '" + kExample + "' -o out.wav", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "progress only goes to a terminal";
    EXPECT_EQ(readFile(dir / "out.wav"), *full);

    result = songc("build '" + kExample + "' -o song.bin", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    result = songcPiped("render song.bin -o -", "piped.wav", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir / "piped.wav"), *full);
}

// Renders each range by itself and looks for its bytes at the matching place in the full render. A
// difference in the state of synths or effects at the start of the range would show as differing
// bytes.
TEST_F(SongcRender, RangesAreSlicesOfTheFullRender) {
    const std::vector<std::uint8_t> data = dataOf(*full);
    // A frame is four bytes: two channels of 16 bits.
    const std::int64_t fullFrames = static_cast<std::int64_t>(data.size() / 4);
    // With four beats to a bar, 3 is beat 8 and 2:2.5 is 4 + 1.5 = 5.5 beats, which at this tempo
    // is exactly 3 seconds. The start at 0.00001s is 0.441 of a frame and rounds to frame 0. Bar 5
    // starts at 8.73 s, so a pre-roll of 9 covers all that comes before it.
    struct Case {
        std::string options;
        std::int64_t from, to;
    } cases[] = {
        {"--from 3 --to 5 --exact", exampleFrame(8), exampleFrame(16)},
        {"--from 2:2.5 --to 7.3s --exact", exampleFrame(5.5), std::llrint(7.3 * kRate)},
        {"--to 1:1.01", 0, exampleFrame(0.01)},
        {"--from 8:4 --exact", exampleFrame(31), fullFrames},
        {"--from 0.00001s --to 2", 0, exampleFrame(4)},
        // A pre-roll that reaches back to the song's start is an exact start.
        {"--from 2:2.5 --to 7.3s", exampleFrame(5.5), std::llrint(7.3 * kRate)},
        {"--from 5 --to 6 --preroll 9", exampleFrame(16), exampleFrame(20)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto result = songc("render '" + kExample + "' -o r.wav " + c.options, dir);
        ASSERT_EQ(result.status, 0) << c.options << ": " << result.err;
        const std::vector<std::uint8_t> slice = dataOf(readFile(dir / "r.wav"));
        // Checked before the contents, because std::equal takes its length from the slice alone
        // and would run past the reference if the slice were too long.
        ASSERT_EQ(static_cast<std::int64_t>(slice.size()), 4 * (c.to - c.from)) << c.options;
        EXPECT_TRUE(std::equal(slice.begin(), slice.end(), data.begin() + 4 * c.from)) << c.options;
    }
    // The song's own end may be named although the export stops at its last whole block.
    TempDir dir;
    // Bar 9:1 is beat 32, frame 769745, and 8:4 is beat 31, frame 745691, so 24054 frames are due.
    // The full render ends before that.
    const auto result =
        songc("render '" + kExample + "' -o end.wav --from 8:4 --to 9:1 --exact", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto end = dataOf(readFile(dir / "end.wav"));
    EXPECT_EQ(static_cast<std::int64_t>(end.size()), 4 * (exampleFrame(32) - exampleFrame(31)));
    // Runs over what is left of the reference, not over the new file; the frames past the end of
    // the full render are checked by length only.
    EXPECT_TRUE(std::equal(data.begin() + 4 * exampleFrame(31), data.end(), end.begin()));
}

TEST_F(SongcRender, FlacOggAndWiderWavDecodeToTheSameSong) {
    TempDir dir;
    // FLAC is lossless, so its samples can be held against the player's exactly. Ogg Vorbis is
    // lossy, and only its length and channel count are compared.
    for (const char* options : {"-o song.flac", "-o song.ogg", "-o s24.wav --format s24",
                                "-o f32.wav --format f32", "-o s24.flac --format s24"}) {
        const auto result = songc("render '" + kExample + "' " + options, dir);
        ASSERT_EQ(result.status, 0) << options << ": " << result.err;
    }
    for (const char* format : {"f32", "s24"}) {
        const auto result = songcPiped("render '" + kExample + "' -o - --format " + format,
                                       std::string("piped") + format + ".wav", dir);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // Holds the FLAC file despite its name. Once it has been shown equal to the player's samples,
    // it serves as the 16-bit reference for the rounding check further down.
    const Decoded wav = decode(dir / "song.flac");
    std::vector<std::uint8_t> data = dataOf(*full);
    const std::int64_t frames = static_cast<std::int64_t>(data.size() / 4);
    ASSERT_EQ(wav.frames(), frames);
    for (std::int64_t i = 0; i < 2 * frames; ++i) {
        // WAV stores the low byte first. The cast restores the sign: bytes FF FF give 65535, which
        // becomes -1. The index counts single values, two per frame.
        const auto expected = static_cast<short>(data[2 * i] | (data[2 * i + 1] << 8));
        ASSERT_EQ(wav.shorts[i], expected) << "FLAC value " << i;
    }
    const Decoded ogg = decode(dir / "song.ogg");
    EXPECT_EQ(ogg.frames(), frames);
    EXPECT_EQ(ogg.channels, 2);
    const Decoded f32 = decode(dir / "f32.wav");
    const Decoded piped32 = decode(dir / "pipedf32.wav");
    ASSERT_EQ(f32.frames(), frames);
    EXPECT_EQ(piped32.samples, f32.samples) << "a stream holds the same float samples";
    const Decoded s24 = decode(dir / "s24.wav");
    EXPECT_EQ(decode(dir / "pipeds24.wav").samples, s24.samples);
    EXPECT_EQ(decode(dir / "s24.flac").samples, s24.samples);
    // The wider formats round the same master samples more finely than 16 bits.
    double worst16 = 0.0, worst24 = 0.0;
    // Takes the float file as the unrounded master and measures, in steps of the coarser format,
    // how far each integer sample lies from it.
    for (std::size_t i = 0; i < f32.samples.size(); ++i) {
        worst16 = std::max(worst16, std::fabs(f32.samples[i] * 32767.0 - wav.shorts[i]));
        // libsndfile reads 24-bit values back divided by 2^23.
        worst24 =
            std::max(worst24, std::fabs(f32.samples[i] * 8388607.0 - s24.samples[i] * 8388608.0));
    }
    // Half a step is the most that rounding to nearest can be off: 0.5 * 32767 = 16383.5 may
    // become 16383 or 16384. Cutting the fraction off would come close to a whole step.
    EXPECT_LE(worst16, 0.5);
    EXPECT_LE(worst24, 0.5);
}

namespace {
// Two instruments summed by a bus without devices, and a master that only sums the bus.
const char* kSummingSong = R"(song: {tempo: 120, length: 2 bars}
patterns:
  a: |
    C-4
    E-4
    off
    ...
tracks:
  - name: synth
    devices: [{kind: SubtractiveSynth, params: {ampRelease: 50 ms}}]
    volume: -2 dB
    order: [a x8]
  - name: fm
    devices: [{kind: FmSynth, params: {carrierRelease: 20 ms}}]
    order: [rest 1, a x4]
  - name: bus
    receives: [{from: synth, gain: 0.5}, {from: fm, gain: -3 dB}]
  - name: master
    receives: [{from: bus}]
)";
}  // namespace

// Rebuilds the bus from the stems of its sources. The test applies the gains of the receives
// itself but not the synth's -2 dB, so a stem carries its track's own volume and not what a
// listener does to it.
TEST(SongcRenderStems, StemsSumAsTheBusesHearThemAndSoloAndMuteSilenceTracks) {
    TempDir dir;
    writeText(dir / "sum.yaml", kSummingSong);
    auto result = songc("render sum.yaml -o mix.wav --format f32 --stems stems", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const Decoded synth = decode(dir / "stems/00-synth.wav"), fm = decode(dir / "stems/01-fm.wav"),
                  bus = decode(dir / "stems/02-bus.wav"),
                  master = decode(dir / "stems/03-master.wav"), mix = decode(dir / "mix.wav");
    ASSERT_GT(mix.frames(), 0);
    for (const Decoded* d : {&synth, &fm, &bus, &master}) ASSERT_EQ(d->frames(), mix.frames());
    // Exact equality is possible because the master only passes the bus on at unity gain and both
    // files hold the same floats.
    EXPECT_EQ(master.samples, mix.samples);
    EXPECT_EQ(bus.samples, master.samples);
    // -3 dB is a factor of about 0.708.
    const double fmGain = std::pow(10.0, -3.0 / 20.0);
    double worst = 0.0, loudest = 0.0;
    for (std::size_t i = 0; i < mix.samples.size(); ++i) {
        const double sum = 0.5 * synth.samples[i] + static_cast<float>(fmGain) * fm.samples[i];
        worst = std::max(worst, std::fabs(sum - bus.samples[i]));
        // Shows that the fm part is not silent; otherwise its gain could be wrong without changing
        // the sum.
        loudest = std::max(loudest, std::fabs(static_cast<double>(fm.samples[i])));
    }
    EXPECT_GT(loudest, 0.01) << "both instruments sound";
    EXPECT_LE(worst, 1e-6);

    // Soloing one source, or muting the other, leaves that source as the bus hears it.
    for (const char* options : {"--solo synth", "--mute fm", "--mute fm --solo bus"}) {
        result = songc(std::string("render sum.yaml -o one.wav --format f32 ") + options, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const Decoded one = decode(dir / "one.wav");
        ASSERT_EQ(one.frames(), mix.frames());
        double off = 0.0;
        for (std::size_t i = 0; i < one.samples.size(); ++i)
            off = std::max(off, std::fabs(0.5 * synth.samples[i] - one.samples[i]));
        EXPECT_LE(off, 1e-7) << options;
    }
    // A soloed bus keeps its sources.
    result = songc("render sum.yaml -o bus.wav --format f32 --solo bus", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(decode(dir / "bus.wav").samples, mix.samples);
    // Naming the same tracks in both options gives silence, so mute wins over solo.
    result = songc("render sum.yaml -o none.wav --solo synth,fm --mute synth,fm", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const Decoded none = decode(dir / "none.wav");
    EXPECT_TRUE(
        std::all_of(none.shorts.begin(), none.shorts.end(), [](short s) { return s == 0; }));
}

TEST(SongcRenderStems, EveryTrackOfALargeSongGetsItsStem) {
    // The shipped song's 39 tracks once ran out of the eight places for files being written.
    TempDir dir;
    const std::string song = std::string(SONGSYNTH_SOURCE_DIR) + "/song/song.yaml";
    // A tenth of a second is 4410 frames, the length expected of each stem below. The short range
    // keeps a render of so many tracks quick.
    const auto result = songc("render '" + song + "' --to 0.1s --stems stems", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t stems = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path / "stems")) {
        EXPECT_EQ(decode(entry.path().string()).frames(), 4410) << entry.path();
        ++stems;
    }
    EXPECT_EQ(stems, 39u);
}

// Needs songc running while the test changes the disk, so it forks by hand instead of using
// runCommand, which returns only when the command is done.
TEST(SongcRenderStems, AStemsFolderRemovedMidRenderLeavesNoMix) {
    TempDir dir;
    const std::string song = std::string(SONGSYNTH_SOURCE_DIR) + "/song/song.yaml";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        // Returns only if the program could not be started. The child then leaves with 127, which
        // the parent can tell from the status 1 it expects.
        execl(kSongc.c_str(), kSongc.c_str(), "render", song.c_str(), "-o", "mix.wav", "--to", "8s",
              "--stems", "stems", nullptr);
        // Leaves without running exit handlers or flushing the buffers copied from the parent,
        // which would repeat the test program's output.
        _exit(127);
    }
    // Once all 39 stems are being written, their folder goes.
    bool writing = false;
    // Polls for up to 6000 * 10 ms, a minute, and stops as soon as one listing shows all the
    // partial files together.
    for (int i = 0; i < 6000 && !writing; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The folder does not exist until songc creates it. With an error code the iterator comes
        // back empty in that case instead of throwing, and the next round tries again.
        std::error_code error;
        int partial = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path / "stems", error))
            partial += entry.path().filename().string().rfind(".partial-", 0) == 0;
        writing = partial == 39;
    }
    // Not an ASSERT, so that the child is still waited for when the files did not show up in time.
    EXPECT_TRUE(writing);
    // On POSIX an open file stays writable after its name is gone, so the writes under way need
    // not fail; the render must still end with an error.
    std::filesystem::remove_all(dir.path / "stems");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(listing(dir), std::vector<std::string>{}) << "the mix must not appear alone";
}

TEST(SongcRenderErrors, BadInputGivesOneLineStatusOneAndNoFile) {
    TempDir dir;
    writeText(dir / "plain.txt", "not a folder");
    std::filesystem::create_directory(dir / "folder.wav");
    // The message is a fragment to be found in the error output, so a case fixes only the part
    // that matters. The first --from case can be worked out: (999 - 1) * 4 beats at 110 per minute
    // are 2177.455 s.
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"render missing.yaml -o out.wav", "missing.yaml: no such file"},
        {"render '" + dir.path.string() + "' -o out.wav", "is a folder"},
        {"render '" + kExample + "' -o plain.txt/out.wav",
         "cannot write \"plain.txt/out.wav\": Not a directory"},
        {"render '" + kExample + "' -o folder.wav", "\"folder.wav\": it is a folder"},
        {"render '" + kExample + "' -o out.mp3", "unknown output format '.mp3'"},
        {"render '" + kExample + "' -o out.ogg --format s16", "Ogg Vorbis has no sample format"},
        {"render '" + kExample + "' -o out.wav --from 999",
         "--from 999 starts at 2177.455 s, but "
         "the song ends at bar 9:1 (17.455 s)"},
        // Positions far past the end once wrapped round and corrupted the heap.
        {"render '" + kExample + "' -o out.wav --from 26352491533870788s",
         "--from 26352491533870788s starts at 26352491533870788.000 s, but the song ends at"},
        {"render '" + kExample + "' -o out.wav --to 742052698112488548s",
         "--to 742052698112488548s lies at"},
        {"render '" + kExample + "' -o out.wav --from 99999999999999999", "starts at"},
        {"render '" + kExample + "' -o out.wav --from 5 --to 4", "the range is empty"},
        {"render '" + kExample + "' -o out.wav --to 3:5", "beats from 1 to 4"},
        {"render '" + kExample + "' -o out.wav --from 2.5", "--from '2.5' is not a position"},
        {"render '" + kExample + "' -o out.wav --solo bass,piano",
         "--solo: the song has no track named 'piano'; its tracks are bass, lead, kick, drums, "
         "master"},
        {"render '" + kExample + "' -o out.wav --mute Bass", "no track named 'Bass'"},
        {"render '" + kExample + "' -o out.wav --from 5 --preroll 2bars",
         "--preroll '2bars' is not a duration"},
        {"render '" + kExample + "' -o out.wav --from 5 --preroll -1",
         "--preroll '-1': give a duration from 0 to an hour"},
        // The master file is open when the stems fail: it goes too.
        {"render '" + kExample + "' -o out.wav --stems plain.txt",
         "cannot create the folder \"plain.txt\""},
    };
    // Taken after the text file and the folder are in place, so these two belong to what each case
    // must leave unchanged.
    const auto before = listing(dir);
    for (const Case& c : cases) {
        const auto result = songc(c.arguments, dir);
        EXPECT_EQ(result.status, 1) << c.arguments;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << "\n"
                                                                 << result.err;
        // The search above would also accept a longer report; counting line ends holds the output
        // to a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        std::filesystem::remove(dir / "out.wav");  // what the shell itself created for "> out.wav"
        EXPECT_EQ(listing(dir), before) << c.arguments;
    }
}

TEST(SongcRenderErrors, ProgressGoesToATerminalOnly) {
    TempDir dir;
    ProgramInTerminal render({kSongc, "render", kExample, "-o", dir / "out.wav"},
                             dir / "audio.raw");
    ASSERT_TRUE(render.started());
    EXPECT_GE(render.waitForExit(60000), 0.0) << render.output;
    EXPECT_EQ(WEXITSTATUS(render.status), 0) << render.output;
    // The carriage return redraws the bar on the same line. The bracket right after 32 stars makes
    // only a full bar match, not one still being filled.
    EXPECT_NE(render.output.find("\r[" + std::string(32, '*') + "]"), std::string::npos)
        << render.output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.wav"));
    // Without a terminal, stderr stays empty (see the first test).
}

// Solo and mute act on what is heard: a silenced kick still ducks the drum bus, directly or
// through a bus that only feeds the side-chain, as if it were simply not sent to the master.
TEST(SongcRenderMute, SilencedSideChainSourceStillDucks) {
    TempDir dir;
    // The rewritten songs are saved in this folder, so the kick's sample is put beside them.
    std::filesystem::copy_file(std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example-kick.wav",
                               dir / "example-kick.wav");
    const std::string example = readText(kExample);
    const std::string toMaster = "      - {from: drums}\n      - {from: kick}\n";
    const std::string toSideChain = "      - {from: kick, into: sidechain}";
    // These strings must match the example's text down to the spaces. If its layout changes, the
    // test stops here rather than in replaced(), where replacing at npos throws.
    ASSERT_NE(example.find(toMaster), std::string::npos);
    ASSERT_NE(example.find(toSideChain), std::string::npos);
    // Takes the text by value and changes its first match only, so the example itself stays intact
    // for the second variant.
    const auto replaced = [](std::string text, const std::string& what, const std::string& with) {
        return text.replace(text.find(what), what.size(), with);
    };
    // The kick is heard through the master and feeds the side-chain through a bus of its own.
    const std::string sideBus =
        replaced(replaced(example, toSideChain, "      - {from: side, into: sidechain}"),
                 "  - name: drums\n",
                 "  - name: side\n    receives: [{from: kick}]\n\n"
                 "  - name: drums\n");
    const struct { std::string name, source; } songs[] = {{"direct", example}, {"bus", sideBus}};
    for (const auto& song : songs) {
        writeText(dir / "song.yaml", song.source);
        // The reference: the kick is dropped from the master's receives but still feeds the
        // side-chain. A muted render of the unchanged song has to equal it byte for byte.
        writeText(dir / "unsent.yaml", replaced(song.source, toMaster, "      - {from: drums}\n"));
        auto result = songc("render unsent.yaml -o unsent.wav", dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto unsent = readFile(dir / "unsent.wav");
        result = songc("render song.yaml -o full.wav", dir);
        ASSERT_EQ(result.status, 0) << result.err;
        // Without an audible kick the comparisons below would hold even if mute did nothing.
        EXPECT_NE(readFile(dir / "full.wav"), unsent) << song.name << ": the kick is heard";
        // Soloing the drums silences the kick as muting it does, and in both cases the ducking
        // must remain.
        for (const char* options : {"--mute kick", "--solo drums"}) {
            result = songc(std::string("render song.yaml -o muted.wav ") + options, dir);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(readFile(dir / "muted.wav"), unsent) << song.name << " " << options;
        }
    }
}

// A master beyond full scale: one line with the count and the first clipped moment; none when
// nothing clipped. songc info --loudness measures the render.
TEST(SongcRenderClipping, ClippedSamplesAreReportedAndInfoMeasuresLoudness) {
    TempDir dir;
    // Builds the same song at two volumes: +24 dB is a factor of about 16, enough to clip, and -24
    // dB about 0.06, which stays well below full scale.
    const auto songAt = [](const std::string& volume) {
        return "song: {tempo: 120, length: 2 bars}\n"
               "patterns:\n  p: |\n    ...\n    C-3\n    ...\n    off\n"
               "tracks:\n"
               "  - name: synth\n    volume: " +
               volume +
               "\n    devices: [{kind: SubtractiveSynth, params: {masterVolume: 1}}]\n"
               "    order: [p x2]\n"
               "  - name: master\n    receives: [{from: synth}]\n";
    };
    writeText(dir / "loud.yaml", songAt("+24 dB"));
    writeText(dir / "quiet.yaml", songAt("-24 dB"));
    auto result = songc("render loud.yaml -o loud.wav", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The note starts on the second sixteenth: 0.125 s at 120 beats per minute.
    EXPECT_NE(result.err.find("samples clipped, the first at 0:00.1"), std::string::npos)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    result = songc("render quiet.yaml -o quiet.wav", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    result = songc("info --loudness loud.yaml", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The measured peak stops at full scale although the track is turned up far beyond it.
    EXPECT_NE(result.out.find("sample peak 0.0 dBFS"), std::string::npos) << result.out;
    // The leading space matters: it finds a count of exactly zero, whereas a count such as 10 has
    // another digit before its 0.
    EXPECT_EQ(result.out.find(" 0 clipped samples"), std::string::npos) << result.out;
    result = songc("info --loudness quiet.yaml", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(", 0 clipped samples"), std::string::npos) << result.out;
}
