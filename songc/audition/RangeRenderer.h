#pragma once
// Renders a range of a song in the export's blocks (Song::kExportBlockFrames), so that every
// block starts on the same frame as in `songsynth -w` and the output is the matching slice of a
// full render.
// The blocks before the range are rendered too, without output, so that every voice, delay and
// automation is where a full render has it when the range starts.
#include <cstdint>

#include "songc/audition/PlayRange.h"

class Song;

class RangeRenderer {
public:
    RangeRenderer(Song& song, PlayRange range) : song(song), range(range), position(range.from) {}

    // Renders, without output, every block that ends at or before the range's start.
    void preroll();
    // Renders the next block (prerolling first if needed). Afterwards the tracks' buffers hold
    // it, and frames [offset(), offset() + count()) of them belong to the range.
    void next();
    int offset() const { return blockOffset; }
    int count() const { return blockCount; }
    bool done() const { return position >= range.to; }
    // Frames of the range output so far.
    std::int64_t produced() const { return position - range.from; }

    Song& song;
    const PlayRange range;

private:
    std::int64_t blockStart = 0;  // the song frame at which the next block starts
    std::int64_t position;        // the next song frame of the range to output
    int blockOffset = 0;
    int blockCount = 0;
    bool prerolled = false;
};
