// The bound on delay-line memory that the loader checks: figures for each delay device, and the
// song-wide limit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "devices/dsp/DelayLine.h"
#include "engine/BlobReader.h"
#include "engine/DelayMemory.h"
#include "engine/SongFormatError.h"
#include "tests/support/BlobBuilder.h"

namespace {

DeviceRecord record(DeviceId type, std::vector<std::uint8_t> chunk) {
    DeviceRecord d;
    d.type = static_cast<std::uint8_t>(type);
    d.chunk = std::move(chunk);
    return d;
}

AutomationRecord automation(int paramIndex, std::initializer_list<AutomationPoint> points) {
    AutomationRecord a;
    a.paramIndex = paramIndex;
    a.points = points;
    return a;
}

constexpr std::int64_t kLineMaxBytes = 4LL * DelayLine::kMaxCells;

}  // namespace

TEST(DelayMemory, StereoDelayLinesAtTheirLongestSetting) {
    // Defaults at 120 beats per minute, 44100 Hz: 375 ms and 500 ms, 16538 and 22050 cells.
    EXPECT_EQ(DelayMemory::deviceBytes(record(DeviceId::StereoDelay, {}), {}, 120, 44100),
              4 * (16538 + 22050));
    // 16 sixteenths (2000 ms) plus 200 ms on the left; 0 and 0 on the right (one cell).
    const auto longest = record(DeviceId::StereoDelay, paramChunk({1.0f, 1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(DelayMemory::deviceBytes(longest, {}, 120, 44100), 4 * (97020 + 1));
    // An automation reaching further than the stored value counts, even below its start.
    const auto shortest = record(DeviceId::StereoDelay, paramChunk({0.0f, 0.0f, 0.0f, 0.0f}));
    const AutomationRecord rise = automation(0, {{0, 0.0f}, {100, 0.5f}, {200, 0.25f}});
    EXPECT_EQ(DelayMemory::deviceBytes(shortest, {&rise}, 120, 44100), 4 * (44100 + 1));
    // A slower tempo lengthens the steps: 8 sixteenths at 60 beats per minute are 2 s.
    EXPECT_EQ(DelayMemory::deviceBytes(shortest, {&rise}, 60, 44100), 4 * (88200 + 1));
}

TEST(DelayMemory, SettingsFarOutsideTheRangeCountAsTheLongestLine) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float setting : {1e30f, inf, nan, -1e30f, -3e8f}) {
        SCOPED_TRACE(setting);
        const auto delay = record(DeviceId::StereoDelay, paramChunk({setting, 0.0f, 0.0f, 0.0f}));
        EXPECT_EQ(DelayMemory::deviceBytes(delay, {}, 120, 44100), kLineMaxBytes + 4);
    }
    // The millisecond parameter alone reaches the cap too, also through an automation.
    const auto delay = record(DeviceId::StereoDelay, paramChunk({0.0f, 0.0f, 0.0f, 0.0f}));
    const AutomationRecord jump = automation(3, {{0, 0.0f}, {10, 5e6f}});
    EXPECT_EQ(DelayMemory::deviceBytes(delay, {&jump}, 120, 44100), 4 + kLineMaxBytes);
}

TEST(DelayMemory, ReverbLinesFollowTheLargestSize) {
    // Size 0 stored, automated up to size 2: the lines of 70 ... 310 ms, 1260 ms in all.
    const auto reverb = record(DeviceId::Reverb, paramChunk({0.0f}));
    const AutomationRecord grow = automation(0, {{0, 0.0f}, {1000, 1.0f}});
    EXPECT_EQ(DelayMemory::deviceBytes(reverb, {&grow}, 120, 44100), 4 * 55566);
    // Size 0 alone: 7 ... 31 ms, 126 ms in all (the 0.5-sample lengths round to even).
    std::int64_t cells = 0;
    for (double ms : {7, 21, 17, 13, 3, 11, 23, 31})
        cells += std::llrint(std::nearbyint(ms * 44.1));
    EXPECT_EQ(DelayMemory::deviceBytes(reverb, {}, 120, 44100), 4 * cells);
    // Devices without lines of settable length take nothing.
    EXPECT_EQ(DelayMemory::deviceBytes(record(DeviceId::Compressor, {}), {}, 120, 44100), 0);
}

TEST(DelayMemory, LoaderRefusesASongOverTheBudgetAndKeepsOneJustUnder) {
    const auto songWith = [](int extremeDelays) {
        BlobBuilder song(120, 44100, 1.0);
        TrackBuilder track = song.track();
        for (int i = 0; i < extremeDelays; ++i)
            track.device(DeviceId::StereoDelay, paramChunk({1e30f, 0.0f, 1e30f, 0.0f}));
        return song.bytes();
    };
    // Each such delay can take two lines of 16 MiB: 32 of them fit 1 GiB, 33 do not.
    const auto fits = songWith(31);
    EXPECT_NO_THROW(BlobReader(fits.data(), fits.size()).read());
    const auto over = songWith(40);
    try {
        BlobReader(over.data(), over.size()).read();
        ADD_FAILURE() << "a song over the delay budget was accepted";
    } catch (const SongFormatError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("track 0, device 0"), std::string::npos) << message;
        EXPECT_NE(message.find("delay lines can take 1280 MiB"), std::string::npos) << message;
        EXPECT_NE(message.find("limit of 1024 MiB"), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}
