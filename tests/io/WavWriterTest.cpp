/*
 * Exercises WAV export from the frame count to the bytes on disk, the progress text and the
 * failure paths. Most tests build a short song in memory, export it into a temporary folder and
 * compare what they read back. Rendering moves a song's position forward, so the sample comparison
 * needs a second, freshly built song.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/Song.h"
#include "io/WavWriter.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TempDir.h"

namespace {
// Assembles a little-endian value: bytes B0 04 00 00 give 176 + 4 * 256 = 1200. The top byte is
// cast before its shift because it would otherwise be shifted as a signed int. There is no bounds
// check, so callers assert the file size first.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// A song whose master plays a ramp through a RecordingDevice fed by automation.
struct SmallSong {
    explicit SmallSong(int sampleRate, double length) {
        BlobBuilder builder(120, sampleRate, length);
        builder.track().device(DeviceId::Distortion).automation(0, 0, {{0, 0.0f}, {20000, 0.5f}});
        builder.track(0.5f).receive(0, 0, 1.0f);
        blob = builder.bytes();
        // Reset comes before the song is built, because the song is handed RecordingDevice::create
        // as its device factory.
        RecordingDevice::reset();
        song = std::make_unique<Song>(blob.data(), blob.size(), RecordingDevice::create);
    }
    // Declared before song and so destroyed after it: the bytes outlive the song built from them.
    std::vector<std::uint8_t> blob;
    std::unique_ptr<Song> song;
};
}  // namespace

TEST(WavWriter, FrameCountRoundsBeforeCuttingToWholeBlocks) {
    // The 199.5 case pins the order of the steps: rounding first gives 200, while cutting first
    // would give 100.
    const struct {
        int sampleRate;
        double length;
        std::int64_t frames;
    } cases[] = {
        {44100, 255.27272727272728, 11257500},
        {44100, 11257527.27 / 44100, 11257500},
        {8000, 150.5 / 8000, 100},  // 150.5 rounds to 150 (even), then 100
        {8000, 199.5 / 8000, 200},  // 199.5 rounds to 200
        {8000, 99.0 / 8000, 0},
        {8000, 0.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WavWriter::frameCount(c.sampleRate, c.length), c.frames) << c.length;
}

TEST(WavWriter, WritesHeaderAndSamplesOfTheRenderedBlocks) {
    TempDir dir;
    SmallSong small(8000, 0.0375);  // 300 frames
    WavWriter(*small.song).write(dir / "x.wav");
    const auto file = readFile(dir / "x.wav");
    // Four bytes per frame, two channels of 16 bits, make 1244 bytes. This must be an ASSERT,
    // since the reads below index into the file unchecked.
    ASSERT_EQ(file.size(), 44u + 300 * 4);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes: 1244 - 8 = 1236.
    EXPECT_EQ(u32(file, 4), 300u * 4 + 36);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(file, 16), 16u);
    EXPECT_EQ(u16(file, 20), 1);
    EXPECT_EQ(u16(file, 22), 2);
    EXPECT_EQ(u32(file, 24), 8000u);
    EXPECT_EQ(u32(file, 28), 32000u);
    EXPECT_EQ(u16(file, 32), 4);
    EXPECT_EQ(u16(file, 34), 16);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(u32(file, 40), 1200u);
    EXPECT_EQ(WavWriter::header(8000, 1200).size(), WavWriter::kHeaderBytes);

    // The samples are what renderSamples gives for the same song in 100-frame blocks.
    SmallSong reference(8000, 0.0375);
    std::int16_t values[200];
    for (int block = 0; block < 3; ++block) {
        reference.song->renderSamples(values, 200);
        // Block 2, value 199 sits at 44 + 800 + 398 = 1242, the last two bytes of the file.
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(static_cast<std::int16_t>(u16(file, 44 + 400 * block + 2 * i)), values[i]);
    }
    // Guards against two silent renderings passing as equal.
    EXPECT_NE(values[198], 0);
    // The export rendered its 300 frames once and nothing beyond them.
    EXPECT_EQ(small.song->tracks[0]->samplePosition, 300);
}

TEST(WavWriter, SongShorterThanOneBlockGivesAHeaderOnly) {
    TempDir dir;
    SmallSong small(8000, 0.01);  // 80 frames
    testing::internal::CaptureStdout();
    WavWriter(*small.song).write(dir / "empty.wav");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto file = readFile(dir / "empty.wav");
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(u32(file, 4), 36u);
    EXPECT_EQ(u32(file, 40), 0u);
}

TEST(WavWriter, DrawsTheProgressBarAfterBlock1AndEvery200thBlock) {
    const std::string empty(31, '-');
    EXPECT_EQ(WavWriter::progressBar(0, 11257500), "\r[*" + empty + "]");
    EXPECT_EQ(WavWriter::progressBar(11240000, 11257500), "\r[" + std::string(32, '*') + "]");
    // 16 cells: 0.5 x 31 = 15.5 rounds to 16 (even), so 17 stars.
    EXPECT_EQ(WavWriter::progressBar(50, 100),
              "\r[" + std::string(17, '*') + std::string(15, '-') + "]");

    TempDir dir;
    // Drawings come at blocks 1, 201 and 401, so 200 blocks stop just short of a second one and
    // 401 just reach the third.
    struct {
        double length;
        std::string expected;
    } cases[] = {
        {20000 / 8000.0, "\r[*" + empty + "]"},  // 200 blocks: one drawing
        {40100 / 8000.0,                         // 401 blocks: frames 0, 20000, 40000
         "\r[*" + empty + "]" + WavWriter::progressBar(20000, 40100) +
             WavWriter::progressBar(40000, 40100)},
    };
    for (const auto& c : cases) {
        SmallSong small(8000, c.length);
        testing::internal::CaptureStdout();
        WavWriter(*small.song).write(dir / "bar.wav");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    // The expected text above comes from progressBar itself, so its last drawing is also checked
    // against a literal: 40000 / 40100 x 31 = 30.9 rounds to 31, plus one star.
    EXPECT_EQ(WavWriter::progressBar(40000, 40100), "\r[" + std::string(32, '*') + "]");
}

TEST(WavWriter, FailureLeavesTheTargetAsItWasAndNoTemporaryFile) {
    TempDir dir;
    SmallSong small(8000, 0.0375);
    EXPECT_THROW(WavWriter(*small.song).write(dir / "missing/x.wav"), WavWriteError);

    // A folder that cannot be written to (skipped as root, who may write anywhere).
    std::filesystem::create_directory(dir.path / "locked");
    { std::ofstream(dir / "locked/x.wav") << "old"; }
    // Without write permission on the folder no entry can be added or replaced, though the old
    // file can still be opened. The export must therefore fail without touching that file's text.
    std::filesystem::permissions(dir.path / "locked", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
    if (geteuid() != 0) {
        EXPECT_THROW(WavWriter(*small.song).write(dir / "locked/x.wav"), WavWriteError);
        EXPECT_EQ(readText(dir / "locked/x.wav"), "old");
    }
    // Write permission has to return before the folder's contents can be deleted.
    std::filesystem::permissions(dir.path / "locked", std::filesystem::perms::owner_all);

    // Too long for the 32-bit size fields: refused before anything is created.
    BlobBuilder builder(120, 192000, 6000.0);
    builder.track();
    const auto blob = builder.bytes();
    Song longSong(blob.data(), blob.size());
    try {
        WavWriter(longSong).write(dir / "long.wav");
        FAIL() << "a 4.6 GB export was not refused";
    } catch (const WavWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("do not fit"), std::string::npos) << e.what();
    }
    // Still at 0: the refusal came before any rendering.
    EXPECT_EQ(longSong.tracks[0]->samplePosition, 0);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);  // only "locked": no partial files
}
