/*
 * Turns the texts of positions and durations into frames and checks that a range lies within the
 * song. parse calls parsePosition for each end that is given and then compares the exact frame
 * with the song's end; parsePosition refuses only on an approximate frame, which keeps its integer
 * arithmetic within bounds. Refused texts leave as RangeError, with a message that quotes what was
 * typed.
 */
#include "songc/audition/PlayRange.h"

#include <cmath>
#include <cstdio>

#include "songc/format/SongClock.h"
#include "songc/format/SourceValues.h"

namespace {

// A position refused on its approximate frame is given in seconds to the nearest millisecond,
// well within the approximation.
constexpr double kApproximationFrames = 1.0;

// Takes a double because refuseBeyondEnd passes an approximate, possibly fractional frame.
std::string secondsText(const SongClock& clock, double frame) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s", frame / static_cast<double>(clock.sampleRate));
    return text;
}

// "bar 9:1" for the position of a frame, the beat rounded to thousandths.
std::string barText(const SongClock& clock, int beatsPerBar, std::int64_t frame) {
    // Rounding comes before the split into bar and beat: 31.9999 beats at 4 per bar become 32 and
    // print as 9:1, where the unrounded value would fall in bar 8.
    const double beats = std::nearbyint(clock.beatAtFrame(frame).toDouble() * 1000.0) / 1000.0;
    const long long bar = static_cast<long long>(beats / beatsPerBar);
    char text[48];
    std::snprintf(text, sizeof text, "bar %lld:%g", bar + 1,
                  static_cast<double>(beats - static_cast<double>(bar) * beatsPerBar + 1.0));
    return text;
}

std::string endText(const SongClock& clock, int beatsPerBar, std::int64_t endFrame) {
    return "the song ends at " + barText(clock, beatsPerBar, endFrame) + " (" +
           secondsText(clock, static_cast<double>(endFrame)) + ")";
}

}  // namespace

std::int64_t PlayRange::parsePosition(const std::string& text, const std::string& what,
                                      const SongClock& clock, int beatsPerBar,
                                      std::int64_t endFrame) {
    using sourcevalues::parseQuantity;
    const std::string trimmed = sourcevalues::trim(text);
    const std::string form = what + " '" + text + "' is not a position: give a bar (17), a bar " +
                             "and beat (17:3) or seconds (12.5s)";
    // The exact frame is worked out in 128 bits from the parsed fraction, which holds any
    // position up to the song's end; one further away is refused on its approximate value
    // first, before the exact arithmetic could overflow.
    const double framesPerBeat = 60.0 * clock.sampleRate / clock.tempo;
    // Lets through a frame up to one past the end, leaving the exact comparison to parse.
    const auto refuseBeyondEnd = [&](double frame) {
        if (frame <= static_cast<double>(endFrame) + kApproximationFrames) return;
        throw RangeError(what + " " + text + (what == "--from" ? " starts at " : " lies at ") +
                         secondsText(clock, frame) + ", but " +
                         endText(clock, beatsPerBar, endFrame));
    };
    const std::size_t colon = trimmed.find(':');
    Rational beat(1);
    std::int64_t bar = 1;
    if (colon != std::string::npos) {
        const auto barText = parseQuantity(trimmed.substr(0, colon));
        const auto beatText = parseQuantity(trimmed.substr(colon + 1));
        // The bar must be a whole number, the beat may be a fraction, and neither takes a unit.
        if (!barText || !beatText || !barText->exact || !beatText->exact ||
            !barText->suffix.empty() || !beatText->suffix.empty() || barText->exact->den != 1)
            throw RangeError(form);
        // With 4 beats per bar, 4.999 is accepted and 5 is refused, since that would be the next
        // bar's first beat.
        if (barText->exact->num < 1 || *beatText->exact < Rational(1) ||
            *beatText->exact >= Rational(beatsPerBar + 1))
            throw RangeError(what + " '" + text + "': bars count from 1 and beats from 1 to " +
                             std::to_string(beatsPerBar) + " (and below " +
                             std::to_string(beatsPerBar + 1) + ")");
        bar = barText->exact->num;
        beat = *beatText->exact;
    } else {
        const auto q = parseQuantity(trimmed);
        if (!q || !q->exact) throw RangeError(form);
        if (q->suffix == "s") {
            // Tested here because refuseBeyondEnd limits the upper side only.
            if (*q->exact < Rational(0))
                throw RangeError(what + " '" + text + "' is before the song's start");
            refuseBeyondEnd(q->value * clock.sampleRate);
            return clock.frameAtSecond(*q->exact);
        }
        // Without a colon or a suffix the text is a bar alone, so 17.5 is refused and beat keeps
        // its value of 1.
        if (!q->suffix.empty() || q->exact->den != 1) throw RangeError(form);
        if (q->exact->num < 1) throw RangeError(what + " '" + text + "': bars count from 1");
        bar = q->exact->num;
    }
    // The bar becomes a double before the multiplication, so a huge bar number cannot overflow an
    // integer here.
    refuseBeyondEnd((static_cast<double>(bar - 1) * beatsPerBar + beat.toDouble() - 1.0) *
                    framesPerBeat);
    // beats = (bar - 1) * beatsPerBar + beat - 1, as one fraction over the beat's denominator.
    const __int128 beats = (static_cast<__int128>(bar - 1) * beatsPerBar - 1) * beat.den + beat.num;
    // For 17:2.5 at 4 beats per bar, beat is 5/2 and beats is (16 * 4 - 1) * 2 + 5 = 131, meaning
    // 65.5 beats. At tempo 120 and 44100 Hz that gives frame 1444275, rounded only in this one
    // division.
    return divideRoundEven(beats * 60 * clock.sampleRate,
                           static_cast<__int128>(beat.den) * clock.tempo);
}

std::int64_t PlayRange::parseDuration(const std::string& text, const std::string& what,
                                      int sampleRate) {
    const auto q = sourcevalues::parseQuantity(sourcevalues::trim(text));
    const bool milliseconds = q && q->suffix == "ms";
    constexpr double kMaxSeconds = 3600.0;
    // NaN would pass both range comparisons below, so it has to be refused here.
    if (!q || !(q->suffix.empty() || q->suffix == "s" || milliseconds) || !std::isfinite(q->value))
        throw RangeError(what + " '" + text + "' is not a duration: give seconds (4, 2.5s) or " +
                         "milliseconds (500ms)");
    const double seconds = milliseconds ? q->value / 1000.0 : q->value;
    if (seconds < 0.0 || seconds > kMaxSeconds)
        throw RangeError(what + " '" + text + "': give a duration from 0 to an hour");
    // 500ms at 44100 Hz gives 22050.
    return std::llrint(seconds * sampleRate);
}

std::int64_t PlayRange::songFrames(int sampleRate, double length) {
    const double product = static_cast<double>(sampleRate) * length;
    // A negative or NaN product fails the test and gives 0.
    return product > 0.0 ? std::llrint(product) : 0;
}

PlayRange PlayRange::parse(const std::string& fromText, const std::string& toText,
                           const SongClock& clock, int beatsPerBar, std::int64_t exportFrames,
                           std::int64_t endFrame) {
    PlayRange range{0, exportFrames};
    const std::string end = endText(clock, beatsPerBar, endFrame);
    if (!fromText.empty()) {
        range.from = parsePosition(fromText, "--from", clock, beatsPerBar, endFrame);
        // The start is itself part of the range and must lie before the end, whereas to is
        // exclusive and may equal it.
        if (range.from >= endFrame)
            throw RangeError("--from " + fromText + " starts at " +
                             secondsText(clock, static_cast<double>(range.from)) + ", but " + end);
    }
    if (!toText.empty()) {
        range.to = parsePosition(toText, "--to", clock, beatsPerBar, endFrame);
        if (range.to > endFrame)
            throw RangeError("--to " + toText + " lies at " +
                             secondsText(clock, static_cast<double>(range.to)) + ", but " + end);
    }
    // Also catches a start between exportFrames and endFrame when --to is absent: with 1000000 and
    // 1000300, a start at 1000100 passes the check above but lies after the default end.
    if (range.to <= range.from)
        throw RangeError("the range is empty: --to " + (toText.empty() ? "(the end)" : toText) +
                         " is not after --from " + (fromText.empty() ? "(the start)" : fromText));
    return range;
}
