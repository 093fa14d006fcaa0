#pragma once
// Renders a range of a song in the export's blocks (Song::kExportBlockFrames), so that every
// block starts on the same frame as in `songsynth -w`.
//
// Before the range's start, blocks are rendered without output in one of two ways. An exact
// start renders every block from the song's start, so that every voice, delay and automation is
// where a full render has it and the output is the matching slice of a full render. A warm start
// first puts the song at a block some frames (the pre-roll) before the range (WarmStart) and
// renders only from there, so that tails, envelopes and filters have built up when the range
// starts; it costs the pre-roll's time instead of the whole prefix's. A pre-roll that reaches
// back to the song's start is an exact start.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/Song.h"
#include "songc/audition/PlayRange.h"

class RangeRenderer {
public:
    static constexpr int kBlockFrames = Song::kExportBlockFrames;
    // Blocks between two calls of the preroll's progress.
    static constexpr int kBlocksPerProgress = 20;

    // Told the frames rendered before the range so far and in all; false stops the preroll.
    using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;

    // warmPreroll: frames to render before the range after a warm start; none: an exact start.
    RangeRenderer(Song& song, PlayRange range,
                  std::optional<std::int64_t> warmPreroll = std::nullopt);

    // Renders, without output, every block that ends at or before the range's start, calling
    // progress (if any) on the way. False when progress stopped it; it goes on at the next call.
    bool preroll(const Progress& progress = {});
    // Renders the next block (prerolling first if needed). Afterwards the tracks' buffers hold
    // it, and frames [offset(), offset() + count()) of them belong to the range.
    void next();
    int offset() const { return blockOffset; }
    int count() const { return blockCount; }
    bool done() const { return position >= range.to; }
    // Frames of the range output so far.
    std::int64_t produced() const { return position - range.from; }
    // The song frame at which the rendering before the range starts: 0 for an exact start.
    std::int64_t prerollStart() const { return firstBlock; }
    // What the rendering before the range is, for progress: "pre-roll of 4.00 s before 1:23.45"
    // or "rendering the 1:23.45 before the range".
    std::string prerollDescription() const;

    Song& song;
    const PlayRange range;

private:
    std::int64_t firstBlock = 0;  // where rendering starts
    std::int64_t blockStart = 0;  // the song frame at which the next block starts
    std::int64_t position;        // the next song frame of the range to output
    int blockOffset = 0;
    int blockCount = 0;
    bool prerolled = false;
};
