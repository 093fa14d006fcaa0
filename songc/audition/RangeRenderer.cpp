#include "songc/audition/RangeRenderer.h"

#include <algorithm>

#include "engine/Song.h"

namespace {
constexpr int kBlockFrames = Song::kExportBlockFrames;
}  // namespace

void RangeRenderer::preroll() {
    if (prerolled) return;
    const std::int64_t firstBlock = range.from / kBlockFrames * kBlockFrames;
    for (; blockStart < firstBlock; blockStart += kBlockFrames) song.renderBlock(kBlockFrames);
    position = range.from;
    prerolled = true;
}

void RangeRenderer::next() {
    preroll();
    song.renderBlock(kBlockFrames);
    blockOffset = static_cast<int>(position - blockStart);
    blockCount =
        static_cast<int>(std::min<std::int64_t>(blockStart + kBlockFrames, range.to) - position);
    blockStart += kBlockFrames;
    position += blockCount;
}
