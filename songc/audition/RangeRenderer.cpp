/*
 * Steps a song through a fixed grid of blocks and tells the caller which frames of each belong to
 * the range. The constructor picks the first block, preroll renders up to the block that holds
 * range.from, and next goes on from there. blockStart must stay in step with the song's own
 * position, so nothing else may render the song meanwhile.
 */
#include "songc/audition/RangeRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/Song.h"
#include "songc/audition/WarmStart.h"

RangeRenderer::RangeRenderer(Song& song, PlayRange range, std::optional<std::int64_t> warmPreroll)
    : song(song), range(range), position(range.from) {
    if (!warmPreroll) return;
    const std::int64_t start = std::max<std::int64_t>(0, range.from - *warmPreroll);
    // Rounds down to the block grid: were a block 128 frames, start 1000 would give 896.
    firstBlock = start / kBlockFrames * kBlockFrames;
    blockStart = firstBlock;
    if (firstBlock > 0) WarmStart::place(song, firstBlock);
}

bool RangeRenderer::preroll(const Progress& progress) {
    if (prerolled) return true;
    const std::int64_t lastBlock = range.from / kBlockFrames * kBlockFrames;
    int countdown = 0;
    // blockStart is a member, so a stopped pre-roll resumes here without rendering a block twice.
    for (; blockStart < lastBlock; blockStart += kBlockFrames) {
        if (progress && --countdown <= 0) {
            if (!progress(blockStart - firstBlock, lastBlock - firstBlock)) return false;
            countdown = kBlocksPerProgress;
        }
        song.renderBlock(kBlockFrames);
    }
    position = range.from;
    prerolled = true;
    return true;
}

void RangeRenderer::next() {
    preroll();
    song.renderBlock(kBlockFrames);
    // Only the range's first block can have an offset. Were blocks 128 frames, range.from 1000 and
    // blockStart 896, the offset would be 104 and the count 24, or less if the range ended sooner.
    blockOffset = static_cast<int>(position - blockStart);
    blockCount =
        static_cast<int>(std::min<std::int64_t>(blockStart + kBlockFrames, range.to) - position);
    blockStart += kBlockFrames;
    position += blockCount;
}

namespace {
std::string clockText(double seconds) {
    char text[32];
    const long hundredths = std::lrint(seconds * 100.0);
    std::snprintf(text, sizeof text, "%ld:%02ld.%02ld", hundredths / 6000, hundredths / 100 % 60,
                  hundredths % 100);
    return text;
}
}  // namespace

std::string RangeRenderer::prerollDescription() const {
    const double rate = song.sampleRate;
    if (firstBlock == 0)
        return "rendering the " + clockText(static_cast<double>(range.from) / rate) +
               " before the range";
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s",
                  static_cast<double>(range.from - firstBlock) / rate);
    return std::string("pre-roll of ") + seconds + " before " +
           clockText(static_cast<double>(range.from) / rate);
}
