// The player's run modes and console texts, run as a user would run it.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/Song.h"
#include "io/WavWriter.h"
#include "tests/support/TempDir.h"

namespace {
// The player with a short song embedded: these tests render whole songs.
const std::string kPlayer = SONGSYNTH_SHORT_EXECUTABLE;

// Derives the size from the song blob, 44 header bytes plus 4 per frame, so a song of another
// length needs no new figure here. The cast keeps the product in 64 bits.
std::uint64_t expectedWavBytes() {
    const auto blob = readFile(SONGSYNTH_SHORT_SONG_BLOB);
    Song song(blob.data(), blob.size());
    return 44 + 4 * static_cast<std::uint64_t>(WavWriter::frameCount(song.sampleRate, song.length));
}
}  // namespace

TEST(PlayerCli, ExportsToTheGivenPathWithTheExactConsoleTexts) {
    TempDir dir;
    const std::string path = dir / "my song.wav";
    // The single quotes keep the path with its space as one argument; the two words after it must
    // change nothing.
    const auto result = runCommand("'" + kPlayer + "' -w '" + path + "' ignored extra", dir);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string head = "WAV writer activated.\nRendering...\n";
    const std::string tail = "\n\nWAV file written to \"" + path + "\". Enjoy.\n";
    // Ensures that head and tail cannot overlap and that the subtraction below cannot wrap around.
    // The progress bar lies between them and is not compared.
    ASSERT_GE(result.out.size(), head.size() + tail.size());
    EXPECT_EQ(result.out.substr(0, head.size()), head);
    EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(std::filesystem::file_size(path), expectedWavBytes());
}

TEST(PlayerCli, ExportsToOutWavInTheCurrentFolderByDefault) {
    TempDir dir;
    // The default name is relative, so the command changes into the temporary folder first, and
    // the message shows just "out.wav".
    const auto result = runCommand("cd '" + dir.path.string() + "' && '" + kPlayer + "' -w", dir);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("WAV file written to \"out.wav\". Enjoy.\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(dir.path / "out.wav"), expectedWavBytes());
}

TEST(PlayerCli, FailedExportReportsThePathAndNeverClaimsSuccess) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "occupied.wav");  // a folder stands at the target
    // The reasons are the system's own error texts, so the player has to pass them on beside the
    // path.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir / "no/such/folder/x.wav", "No such file or directory"},
        {dir / "occupied.wav", "Is a directory"},
    };
    for (const auto& c : cases) {
        const auto result = runCommand("'" + kPlayer + "' -w '" + c.path + "'", dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.find("Enjoy"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.path), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    // The folder at the target must be neither replaced nor removed.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path / "occupied.wav"));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);  // no partial file left behind
}

TEST(PlayerCli, AnyOtherFirstArgumentIsNotWavExport) {
    TempDir dir;
    // Near misses of "-w": other case, longer, other prefix or none. The last entry holds shell
    // quotes because it is pasted into the command, where it becomes an empty argument.
    for (const char* arg : {"-W", "-wav", "/w", "w", "--w", "''"}) {
        SCOPED_TRACE(arg);
        // Real-time playback runs until the song ends: stop it after a moment.
        const auto result =
            runCommand("cd '" + dir.path.string() +
                           "' && SDL_AUDIODRIVER=dummy timeout -s INT 2 '" + kPlayer + "' " + arg,
                       dir);
        EXPECT_EQ(result.out.find("WAV writer activated."), std::string::npos) << result.out;
        // The command ran inside this folder, so an export under the default name would show up
        // here.
        EXPECT_FALSE(std::filesystem::exists(dir.path / "out.wav"));
    }
}
