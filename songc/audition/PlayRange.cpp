#include "songc/audition/PlayRange.h"

#include <cmath>
#include <cstdio>

#include "songc/format/SongClock.h"
#include "songc/format/SourceValues.h"

namespace {

std::string secondsText(const SongClock& clock, std::int64_t frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s",
                  static_cast<double>(frame) / static_cast<double>(clock.sampleRate));
    return text;
}

// "bar 9:1" for the position of a frame, the beat rounded to thousandths.
std::string barText(const SongClock& clock, int beatsPerBar, std::int64_t frame) {
    const double beats = std::nearbyint(clock.beatAtFrame(frame).toDouble() * 1000.0) / 1000.0;
    const long long bar = static_cast<long long>(beats / beatsPerBar);
    char text[48];
    std::snprintf(text, sizeof text, "bar %lld:%g", bar + 1,
                  static_cast<double>(beats - static_cast<double>(bar) * beatsPerBar + 1.0));
    return text;
}

}  // namespace

std::int64_t PlayRange::parsePosition(const std::string& text, const std::string& what,
                                      const SongClock& clock, int beatsPerBar) {
    using sourcevalues::parseQuantity;
    const std::string trimmed = sourcevalues::trim(text);
    const std::string form = what + " '" + text + "' is not a position: give a bar (17), a bar " +
                             "and beat (17:3) or seconds (12.5s)";
    const std::size_t colon = trimmed.find(':');
    Rational beats;
    if (colon != std::string::npos) {
        const auto bar = parseQuantity(trimmed.substr(0, colon));
        const auto beat = parseQuantity(trimmed.substr(colon + 1));
        if (!bar || !beat || !bar->exact || !beat->exact || !bar->suffix.empty() ||
            !beat->suffix.empty() || bar->exact->den != 1)
            throw RangeError(form);
        if (bar->exact->num < 1 || *beat->exact < Rational(1) ||
            *beat->exact >= Rational(beatsPerBar + 1))
            throw RangeError(what + " '" + text + "': bars count from 1 and beats from 1 to " +
                             std::to_string(beatsPerBar) + " (and below " +
                             std::to_string(beatsPerBar + 1) + ")");
        beats =
            Rational(bar->exact->num - 1) * Rational(beatsPerBar) + (*beat->exact - Rational(1));
    } else {
        const auto q = parseQuantity(trimmed);
        if (!q || !q->exact) throw RangeError(form);
        if (q->suffix == "s") {
            if (*q->exact < Rational(0))
                throw RangeError(what + " '" + text + "' is before the song's start");
            return clock.frameAtSecond(*q->exact);
        }
        if (!q->suffix.empty() || q->exact->den != 1) throw RangeError(form);
        if (q->exact->num < 1) throw RangeError(what + " '" + text + "': bars count from 1");
        beats = Rational(q->exact->num - 1) * Rational(beatsPerBar);
    }
    return clock.frameAtBeat(beats);
}

std::int64_t PlayRange::parseDuration(const std::string& text, const std::string& what,
                                      int sampleRate) {
    const auto q = sourcevalues::parseQuantity(sourcevalues::trim(text));
    const bool milliseconds = q && q->suffix == "ms";
    constexpr double kMaxSeconds = 3600.0;
    if (!q || !(q->suffix.empty() || q->suffix == "s" || milliseconds) || !std::isfinite(q->value))
        throw RangeError(what + " '" + text + "' is not a duration: give seconds (4, 2.5s) or " +
                         "milliseconds (500ms)");
    const double seconds = milliseconds ? q->value / 1000.0 : q->value;
    if (seconds < 0.0 || seconds > kMaxSeconds)
        throw RangeError(what + " '" + text + "': give a duration from 0 to an hour");
    return std::llrint(seconds * sampleRate);
}

std::int64_t PlayRange::songFrames(int sampleRate, double length) {
    const double product = static_cast<double>(sampleRate) * length;
    return product > 0.0 ? std::llrint(product) : 0;
}

PlayRange PlayRange::parse(const std::string& fromText, const std::string& toText,
                           const SongClock& clock, int beatsPerBar, std::int64_t exportFrames,
                           std::int64_t endFrame) {
    PlayRange range{0, exportFrames};
    const std::string end = "the song ends at " + barText(clock, beatsPerBar, endFrame) + " (" +
                            secondsText(clock, endFrame) + ")";
    if (!fromText.empty()) {
        range.from = parsePosition(fromText, "--from", clock, beatsPerBar);
        if (range.from >= endFrame)
            throw RangeError("--from " + fromText + " starts at " + secondsText(clock, range.from) +
                             ", but " + end);
    }
    if (!toText.empty()) {
        range.to = parsePosition(toText, "--to", clock, beatsPerBar);
        if (range.to > endFrame)
            throw RangeError("--to " + toText + " lies at " + secondsText(clock, range.to) +
                             ", but " + end);
    }
    if (range.to <= range.from)
        throw RangeError("the range is empty: --to " + (toText.empty() ? "(the end)" : toText) +
                         " is not after --from " + (fromText.empty() ? "(the start)" : fromText));
    return range;
}
