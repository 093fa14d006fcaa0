/*
 * Hands out the master track's output as interleaved stereo 16-bit values, in whatever amounts
 * fill is asked for. Each turn of fill's loop takes from the first source that still has
 * something: the current block, the kept lap, the following stream, then silence. The position is
 * published through atomics, so that it can be read while another thread fills.
 */
#include "songc/audition/SongStream.h"

#include <algorithm>

#include "songc/source/SongInput.h"

// song is loaded from the member blob, and renderer is built on song, so the header must keep
// declaring the three in this order.
SongStream::SongStream(std::vector<std::uint8_t> songBlob, const std::vector<bool>& silenced,
                       PlayRange range, bool loop, std::optional<std::int64_t> warmPreroll)
    : range(range),
      blob(std::move(songBlob)),
      song(SongInput::load(blob)),
      renderer(*song, range, warmPreroll),
      loop(loop),
      next(range.from) {
    for (std::size_t t = 0; t < song->tracks.size() && t < silenced.size(); ++t)
        song->tracks[t]->silenced = silenced[t];
    // Two values per frame: reserved here so that the appends in fill need not allocate while
    // playing.
    if (loop) lap.reserve(static_cast<std::size_t>(2 * range.frames()));
}

std::int64_t SongStream::position() const {
    // Pairs with the release store in fill: whoever sees handedOver set also sees a following
    // stream that is not null.
    if (handedOver.load(std::memory_order_acquire))
        return following.load(std::memory_order_acquire)->position();
    return next.load(std::memory_order_relaxed);
}

void SongStream::fill(std::int16_t* values, int valueCount) {
    int done = 0;
    while (done < valueCount) {
        // A block is rendered only when the last one is used up; what a call leaves unread stays
        // for the next call.
        if (blockRead == blockValues && !renderer.done()) {
            renderer.next();
            const Track& master = *song->tracks.back();
            const int offset = renderer.offset();
            blockValues = 2 * renderer.count();
            // produced() already counts this block, so taking count() off gives the song frame it
            // begins at.
            clipMeter.add(master.buffers[0] + offset, master.buffers[1] + offset, renderer.count(),
                          range.from + renderer.produced() - renderer.count());
            for (int i = 0; i < blockValues; ++i)
                block[i] = toPcm16(master.buffers[i % 2][offset + i / 2]);
            blockRead = 0;
            if (loop) lap.insert(lap.end(), block, block + blockValues);
        }
        if (blockRead < blockValues) {
            const int n = std::min(blockValues - blockRead, valueCount - done);
            std::copy_n(block + blockRead, n, values + done);
            blockRead += n;
            done += n;
            // Values still unread are two per frame: with 1024 frames produced and 312 values
            // left, the position is 1024 - 156 = 868 frames into the range.
            next.store(range.from + renderer.produced() - (blockValues - blockRead) / 2,
                       std::memory_order_relaxed);
        } else if (loop && !lap.empty()) {
            const int n = static_cast<int>(std::min<std::size_t>(
                lap.size() - replay, static_cast<std::size_t>(valueCount - done)));
            std::copy_n(lap.data() + replay, n, values + done);
            // Wraps at the seam: with a lap of 1000 values, replay at 900 and 250 wanted, this
            // turn copies 100 and the next one 150 from the start.
            replay = (replay + static_cast<std::size_t>(n)) % lap.size();
            done += n;
            next.store(range.from + static_cast<std::int64_t>(replay / 2),
                       std::memory_order_relaxed);
        } else if (SongStream* then = following.load(std::memory_order_acquire)) {
            // From here position() answers for the following stream, whose own fill completes the
            // request.
            handedOver.store(true, std::memory_order_release);
            then->fill(values + done, valueCount - done);
            done = valueCount;
        } else {
            // A stream given later is still taken up, by the next call. The position stays at the
            // range's end meanwhile.
            std::fill(values + done, values + valueCount, std::int16_t{0});
            done = valueCount;
        }
    }
}
