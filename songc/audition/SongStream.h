#pragma once
// A song range as 16-bit samples for real-time playback: rendered in the export's blocks, so
// that it sounds exactly as `songc render` writes it with the same start. The rendering before
// the range (preroll) happens on the caller's thread, not on the render thread. When looping,
// the first lap is kept as it is rendered and the later laps replay it: the engine would give
// the same samples again, so the seam from the range's end to its start is sample-exact. After
// the end (without loop) the stream goes on with the stream given to continueWith, if any, and
// is silent otherwise.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Song.h"
#include "io/SampleSource.h"
#include "songc/audition/ClipMeter.h"
#include "songc/audition/RangeRenderer.h"

class SongStream : public SampleSource {
public:
    // Loads the song from its own copy of blob and silences the given tracks; warmPreroll as for
    // RangeRenderer. SongFormatError, std::bad_alloc.
    SongStream(std::vector<std::uint8_t> blob, const std::vector<bool>& silenced, PlayRange range,
               bool loop, std::optional<std::int64_t> warmPreroll);

    // Renders up to the range's start; false when progress stopped it.
    bool preroll(const RangeRenderer::Progress& progress) { return renderer.preroll(progress); }
    std::string prerollDescription() const { return renderer.prerollDescription(); }

    void fill(std::int16_t* values, int valueCount) override;

    // The song frame of the next value fill gives (of the continuing stream once it has taken
    // over); any thread may ask.
    std::int64_t position() const;
    // Plays next (which must outlive this stream) once the range has ended; without loop only.
    void continueWith(SongStream& next) { following.store(&next, std::memory_order_release); }

    // The clipped samples of what has been rendered (the first lap of a loop); read it once
    // the render thread has stopped.
    const ClipMeter& clips() const { return clipMeter; }

    const PlayRange range;

private:
    ClipMeter clipMeter;
    std::vector<std::uint8_t> blob;
    std::unique_ptr<Song> song;
    RangeRenderer renderer;
    bool loop;
    std::vector<std::int16_t> lap;  // the first lap, reserved whole before playing
    std::int16_t block[2 * Song::kExportBlockFrames] = {};
    int blockValues = 0;  // of block
    int blockRead = 0;
    std::size_t replay = 0;  // the next value of lap to replay, once the first lap has ended
    std::atomic<std::int64_t> next;
    std::atomic<SongStream*> following{nullptr};
    std::atomic<bool> handedOver{false};
};
