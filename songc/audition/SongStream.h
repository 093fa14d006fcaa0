#pragma once
// A song range as 16-bit samples for real-time playback: rendered in the export's blocks, so
// that it sounds exactly as `songc render` writes it. The preroll to the range's start happens
// at construction, on the caller's thread, not on the render thread. When looping, the first
// lap is kept as it is rendered and the later laps replay it: the engine would give the same
// samples again, so the seam from the range's end to its start is sample-exact. After the end
// (without loop) the stream is silent.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Song.h"
#include "io/SampleSource.h"
#include "songc/audition/RangeRenderer.h"

class SongStream : public SampleSource {
public:
    // Loads the song from its own copy of blob, silences the given tracks and
    // renders up to the range's start. SongFormatError, std::bad_alloc.
    SongStream(std::vector<std::uint8_t> blob, const std::vector<bool>& silenced, PlayRange range,
               bool loop);

    void fill(std::int16_t* values, int valueCount) override;

private:
    std::vector<std::uint8_t> blob;
    std::unique_ptr<Song> song;
    RangeRenderer renderer;
    bool loop;
    std::vector<std::int16_t> lap;  // the first lap, reserved whole before playing
    std::int16_t block[2 * Song::kExportBlockFrames] = {};
    int blockValues = 0;  // of block
    int blockRead = 0;
    std::size_t replay = 0;  // the next value of lap to replay, once the first lap has ended
};
