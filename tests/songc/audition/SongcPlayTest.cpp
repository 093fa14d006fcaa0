// songc play in a pseudo-terminal, its audio captured by SDL's disk driver: a looped range
// repeats sample-exactly, and --watch picks up edits of the source and survives broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

    ProgramInTerminal player({kSongc, "play", kExample, "--from", "8", "--to", "8:3", "--loop"},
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
