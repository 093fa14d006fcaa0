// Inputs that fuzzing found to misbehave, kept as regression cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "devices/dsp/DelayLine.h"
#include "engine/Song.h"
#include "engine/SongFormatError.h"
#include "tests/support/TempDir.h"

TEST(FuzzRegression, DelayLineLengthIsBoundedForAnySetting) {
    const float settings[] = {1e30f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), -1e30f};
    const int expected[] = {DelayLine::kMaxCells, DelayLine::kMaxCells, 1, 1};
    for (int i = 0; i < 4; ++i) {
        DelayLine line;
        line.setLength(settings[i]);
        EXPECT_EQ(line.length, expected[i]) << settings[i];
    }
    DelayLine line;
    line.setLength(1000.0f);
    EXPECT_EQ(line.length, 44100);  // ordinary settings are untouched by the bound
}

// A song whose stereo delay has a parameter far outside 0..1 asked for a 6.5 GB delay line.
TEST(FuzzRegression, SongWithAHugeDelaySettingRendersInBoundedMemory) {
    const auto blob = readFile(std::string(SONGSYNTH_TEST_DATA) + "/fuzz/blob-huge-delay-line.bin");
    ASSERT_FALSE(blob.empty());
    try {
        Song song(blob.data(), blob.size());
        std::int16_t values[200];
        for (int block = 0; block < 20; ++block) song.renderSamples(values, 200);
    } catch (const SongFormatError&) {
        // Rejecting it is as good as rendering it.
    }
}
