// songc play in a pseudo-terminal, its audio captured by SDL's disk driver: a looped range
// repeats sample-exactly, and --watch picks up edits of the source and survives broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProgramInTerminal.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kSongc = SONGC_EXECUTABLE;
const std::string kExample = std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example.yaml";
constexpr std::size_t kWavHeaderBytes = 44;
const std::string kEscape = "\x1b";

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool anySound(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    return std::any_of(bytes.begin() + std::min(from, bytes.size()), bytes.end(),
                       [](std::uint8_t b) { return b != 0; });
}

// A four-note loop; the synth's volume decides whether it is heard.
std::string song(const std::string& volume) {
    return "song: {tempo: 240, length: 1 bars}\n"
           "patterns:\n  p: |\n    C-4\n    E-4\n    G-4\n    off\n"
           "tracks:\n"
           "  - name: synth\n    volume: " +
           volume +
           "\n"
           "    devices: [{kind: SubtractiveSynth}]\n    order: [p]\n"
           "  - name: master\n    receives: [{from: synth}]\n";
}

}  // namespace

TEST(RealtimeSongcPlay, LoopRepeatsTheRangeSampleExactly) {
    TempDir dir;
    const std::string range = " --from 8 --to 8:3";
    auto result = runCommand(
        "'" + kSongc + "' render '" + kExample + "' -o '" + (dir / "range.wav") + "'" + range, dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto wav = readFile(dir / "range.wav");
    const std::vector<std::uint8_t> lap(wav.begin() + kWavHeaderBytes, wav.end());
    ASSERT_GT(lap.size(), 100000u);

    // A ring of three seconds: the seam is checked byte for byte, which a dropout on a busy
    // machine would spoil.
    ProgramInTerminal player(
        {kSongc, "play", kExample, "--from", "8", "--to", "8:3", "--loop", "--latency", "3000"},
        dir / "audio.raw");
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(player.readUntil([&] { return player.outputHas("Press ESC to quit."); }, 10000))
        << player.output;
    // The ring's three seconds of latency, then more than two laps.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    player.type(kEscape);
    EXPECT_GE(player.waitForExit(5000), 0.0) << player.output;
    EXPECT_EQ(WEXITSTATUS(player.status), 0) << player.output;

    const auto audio = readFile(dir / "audio.raw");
    constexpr std::size_t kProbe = 4000;
    std::size_t start = std::string::npos;
    for (std::size_t at = 0; at + kProbe <= audio.size(); at += 4)
        if (std::equal(lap.begin(), lap.begin() + kProbe, audio.begin() + at)) {
            start = at;
            break;
        }
    ASSERT_NE(start, std::string::npos) << "the range's first lap is in the captured audio";
    ASSERT_GT(audio.size() - start, 2 * lap.size()) << "two whole laps were captured";
    for (std::size_t i = start; i < audio.size(); ++i)
        ASSERT_EQ(audio[i], lap[(i - start) % lap.size()])
            << "byte " << i - start << " of the loop";
}

TEST(RealtimeSongcPlay, WatchPicksUpAnEditAndKeepsPlayingThroughABrokenOne) {
    TempDir dir;
    const std::string source = dir / "song.yaml";
    writeText(source, song("0"));
    ProgramInTerminal player({kSongc, "play", source, "--watch", "--loop"}, dir / "audio.raw");
    ASSERT_TRUE(player.started());
    ASSERT_TRUE(player.readUntil([&] { return player.outputHas("Press ESC to quit."); }, 10000))
        << player.output;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_FALSE(anySound(readFile(dir / "audio.raw"), 0)) << "the first version is silent";

    writeText(source, song("1"));
    ASSERT_TRUE(
        player.readUntil([&] { return player.outputHas("changed; playing it again"); }, 5000))
        << player.output;
    ASSERT_TRUE(player.readUntil([&] { return anySound(readFile(dir / "audio.raw"), 0); }, 8000))
        << "the edit is heard\n"
        << player.output;

    writeText(source, "song: {tempo: 240\ntracks: [\n");
    ASSERT_TRUE(
        player.readUntil([&] { return player.outputHas("the last good version plays on"); }, 5000))
        << player.output;
    EXPECT_NE(player.output.find("song.yaml:"), std::string::npos) << player.output;
    const std::size_t heard = readFile(dir / "audio.raw").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(player.running()) << player.output;
    EXPECT_TRUE(anySound(readFile(dir / "audio.raw"), heard)) << "the good version plays on";

    // A source replaced by a link to an endless device is refused at once, not read on and on;
    // Escape still stops.
    std::filesystem::remove(source);
    std::filesystem::create_symlink("/dev/zero", source);
    ASSERT_TRUE(player.readUntil([&] { return player.outputHas("is not a regular file"); }, 5000))
        << player.output;
    ASSERT_TRUE(player.running()) << player.output;

    player.type(kEscape);
    EXPECT_GE(player.waitForExit(5000), 0.0) << player.output;
    EXPECT_EQ(WEXITSTATUS(player.status), 0) << player.output;
}

// The ring of songc play sets how long the first sound takes: about 100 ms by default.
TEST(RealtimeSongcPlay, LatencySetsTheSilenceBeforeTheFirstSound) {
    const struct {
        std::vector<std::string> options;
        std::size_t atLeast, below;  // leading silent bytes
    } cases[] = {
        {{}, 4 * 4410, 4 * 11025},
        {{"--latency", "1000"}, 4 * 44100, 4 * 55125},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> arguments = {kSongc, "play", kExample, "--from", "3"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ProgramInTerminal player(arguments, dir / "audio.raw");
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(player.readUntil(
            [&] { return readFile(dir / "audio.raw").size() > c.below + 44100; }, 15000))
            << player.output;
        player.type(kEscape);
        EXPECT_GE(player.waitForExit(5000), 0.0) << player.output;
        const auto audio = readFile(dir / "audio.raw");
        const auto first = std::find_if(audio.begin(), audio.end(), [](auto b) { return b != 0; });
        const auto silent = static_cast<std::size_t>(first - audio.begin());
        EXPECT_GE(silent, c.atLeast) << c.options.size();
        EXPECT_LT(silent, c.below) << c.options.size();
    }
}

namespace {

// The first position of probe in bytes at a frame boundary, or npos.
std::size_t find(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& probe) {
    for (std::size_t at = 0; at + probe.size() <= bytes.size(); at += 4)
        if (std::equal(probe.begin(), probe.end(), bytes.begin() + at)) return at;
    return std::string::npos;
}

// Eight bars of rising notes, each sixteenth its own pitch, at the given volume.
std::string rising(const std::string& volume) {
    std::string pattern;
    for (int n = 0; n < 16; ++n)
        pattern +=
            "    " + std::string(1, "CDEFGAB"[n % 7]) + "-" + std::to_string(3 + n / 7) + "\n";
    return "song: {tempo: 120, length: 8 bars}\npatterns:\n  p: |\n" + pattern +
           "tracks:\n  - name: synth\n    volume: " + volume +
           "\n    devices: [{kind: FmSynth}]\n    order: [p x8]\n"
           "  - name: master\n    receives: [{from: synth}]\n";
}

}  // namespace

// After a save, --watch plays the new version on from where playback is; --watch=restart plays
// it from the start, with exactly the bytes songc render writes. A --preroll that is given holds
// for the saved versions too: here it reaches back to the song's start, so that what plays on is
// the exact render's continuation.
TEST(RealtimeSongcPlay, WatchPlaysTheEditOnFromWherePlaybackIs) {
    for (const std::string mode : {"--watch", "--watch=restart"}) {
        TempDir dir;
        const std::string source = dir / "song.yaml";
        writeText(source, rising("-6 dB"));
        const std::string audio = dir / "audio.raw";
        // A ring of 300 ms rides out a busy machine; the probe below lies past it.
        ProgramInTerminal player(
            {kSongc, "play", source, mode, "--preroll", "10", "--latency", "300"}, audio);
        ASSERT_TRUE(player.started());
        // Three seconds into the song, the edit.
        ASSERT_TRUE(player.readUntil([&] { return readFile(audio).size() > 4 * 44100 * 3; }, 15000))
            << player.output;
        writeText(source, rising("0 dB"));
        ASSERT_TRUE(
            player.readUntil([&] { return player.outputHas("changed; playing it again"); }, 5000))
            << player.output;
        const std::size_t changed = readFile(audio).size();
        ASSERT_TRUE(player.readUntil(
            [&] { return readFile(audio).size() > changed + 4 * 44100 * 2; }, 10000));
        // What the device had before the stop is what played; a fill the stop cuts short ends
        // in silence.
        const std::size_t played = readFile(audio).size();
        player.type(kEscape);
        EXPECT_GE(player.waitForExit(15000), 0.0) << player.output;

        const auto result = runCommand(
            "'" + kSongc + "' render '" + source + "' -o '" + (dir / "new.wav") + "'", dir);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto wav = readFile(dir / "new.wav");
        const std::vector<std::uint8_t> edited(wav.begin() + kWavHeaderBytes, wav.end());
        const auto heard = readFile(audio);
        // Where the captured sound continues the new version, in the song.
        const std::size_t probeAt = changed + 4 * 44100;
        ASSERT_GT(heard.size(), probeAt + 4000);
        const std::vector<std::uint8_t> probe(heard.begin() + probeAt,
                                              heard.begin() + probeAt + 4000);
        const std::size_t song = find(edited, probe);
        ASSERT_NE(song, std::string::npos) << mode << ": the new version is heard";
        if (mode == "--watch") {
            EXPECT_GT(song, 4u * 44100 * 3) << "plays on from past the third second";
        } else {
            EXPECT_LT(song, 4u * 44100 * 1) << "starts again";
            const std::size_t start = probeAt - song;
            const std::size_t length = std::min(played - start, edited.size());
            EXPECT_TRUE(
                std::equal(heard.begin() + start, heard.begin() + start + length, edited.begin()))
                << "what plays is what renders";
        }
    }
}

// Escape or a stop signal ends play and render at once, also while the whole prefix before
// --from renders; the render leaves no file, and progress shows what is being done.
TEST(RealtimeSongcPlay, StopEndsPlayAndRenderDuringThePrefix) {
    const std::string shipped = std::string(SONGSYNTH_SOURCE_DIR) + "/song/song.yaml";
    const struct {
        std::string command;
        int signal;  // 0: Escape
        int status;
    } cases[] = {{"play", 0, 0}, {"play", SIGTERM, 0}, {"render", 0, 1}, {"render", SIGINT, 1}};
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> arguments = {kSongc,   c.command, shipped,
                                              "--from", "110",     "--exact"};
        if (c.command == "render") arguments.insert(arguments.end(), {"-o", dir / "out.wav"});
        ProgramInTerminal program(arguments, dir / "audio.raw");
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.readUntil(
            [&] { return program.outputHas("songc: rendering the 3:57.82 before the range: "); },
            20000))
            << program.output;
        if (c.signal == 0)
            program.type(kEscape);
        else
            kill(program.pid, c.signal);
        EXPECT_GE(program.waitForExit(2000), 0.0) << c.command << " " << c.signal;
        EXPECT_TRUE(WIFEXITED(program.status)) << c.command << " " << c.signal;
        EXPECT_EQ(WEXITSTATUS(program.status), c.status) << program.output;
        if (c.command == "render") {
            EXPECT_NE(program.output.find("stopped; no file written"), std::string::npos);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                                    std::filesystem::directory_iterator()),
                      0)
                << "no file, not even a temporary one";
        }
    }
}
