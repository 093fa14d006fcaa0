#pragma once
// The part of a song that `songc render` and `songc play` output: from a start frame up to (not
// including) an end frame. Positions are given as a bar ("17"), a bar and beat counted from 1
// ("17:3", "17:2.5") or seconds ("12.5s"); frames are rounded once, halves to even, as the song
// compiler places notes.
#include <cstdint>
#include <stdexcept>
#include <string>

class SongClock;

class RangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlayRange {
    std::int64_t from = 0;
    std::int64_t to = 0;

    std::int64_t frames() const { return to - from; }

    // The frame of one position; what names the option in messages ("--from"). RangeError when
    // the text is no position, or lies clearly past endFrame (the caller checks the exact frame
    // against the end: this bound only keeps every position in range of the arithmetic).
    static std::int64_t parsePosition(const std::string& text, const std::string& what,
                                      const SongClock& clock, int beatsPerBar,
                                      std::int64_t endFrame);
    // The range of the options. An empty --from is the song's start, an empty --to the end of
    // the export (the song's length cut down to whole blocks); a given --to may reach the song's
    // length itself, lastFrame. RangeError when a position is no position, lies beyond the end,
    // or the range is empty.
    static PlayRange parse(const std::string& fromText, const std::string& toText,
                           const SongClock& clock, int beatsPerBar, std::int64_t exportFrames,
                           std::int64_t lastFrame);
    // The frames of a duration in seconds ("4", "2.5s") or milliseconds ("500ms"), rounded to
    // nearest even; what names the option in messages. RangeError when the text is no duration
    // or is negative.
    static std::int64_t parseDuration(const std::string& text, const std::string& what,
                                      int sampleRate);
    // The song's length in frames, rounded to nearest even.
    static std::int64_t songFrames(int sampleRate, double length);
};
