/*
 * Loads a song blob built in memory and checks that its values come back and that a byte beyond
 * the last record is refused.
 */
#include <gtest/gtest.h>

#include "devices/DspContext.h"
#include "engine/Song.h"
#include "engine/SongFormatError.h"
#include "BlobBuilder.h"
#include "RecordingDevice.h"

TEST(SongLoader, ReadsHeaderAndConsumesWholeBlob) {
    BlobBuilder song(110, 44100, 255.27272727272728);
    song.track();
    song.track(0.5f).receive(0, 0, 1.0f);
    const auto blob = song.bytes();
    RecordingDevice::reset();
    Song loaded(blob.data(), blob.size(), RecordingDevice::create);
    EXPECT_EQ(loaded.tempo, 110);
    EXPECT_EQ(loaded.sampleRate, 44100);
    // Compared exactly: a length that had passed through a float would come back changed.
    EXPECT_EQ(loaded.length, 255.27272727272728);
    ASSERT_EQ(loaded.tracks.size(), 2u);
    EXPECT_EQ(loaded.tracks[1]->volume, 0.5f);
    // A trailing byte is not part of any record.
    auto longer = blob;
    longer.push_back(0);
    EXPECT_THROW(Song(longer.data(), longer.size(), RecordingDevice::create), SongFormatError);
}
