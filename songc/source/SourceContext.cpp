/*
 * Holds what the readers of one source share: the header with its clock, the source text and its
 * line starts, and the way to the diagnostics. A reader passes a YAML node to a conversion here
 * and gets back a checked value, or a SourceError placed at that node. The conversions build on
 * each other: frameOf falls back on beatsOf, and that uses the header, which must be filled before
 * any bar or time is converted. The remaining functions word messages, giving positions in bars
 * and beats, shortening long values and suggesting likely spellings.
 */
#include "songc/source/SourceContext.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "songc/format/SourceValues.h"

namespace {

using sourcevalues::parseQuantity;
using sourcevalues::trim;

constexpr std::size_t kBriefTextChars = 24;
// A suggestion is offered for a word at most this many edits away.
constexpr int kMaxSuggestionEdits = 3;

// Counts the insertions, deletions and replacements that turn a into b, keeping a single row of
// the usual table. diagonal saves the upper-left value before it is overwritten. Swapped letters
// cost two edits, so 'gian' is 2 away from 'gain'.
int levenshtein(std::string_view a, std::string_view b) {
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int up = row[j];
            const bool same = std::tolower(a[i - 1]) == std::tolower(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

// The fileName parameter has been moved from by the time the body runs, so the body must name the
// member through this. Line starts are kept in 32 bits, which is why larger texts are refused.
SourceContext::SourceContext(Diagnostics& diagnostics, std::string fileName, std::string baseDir,
                             const std::string& text, std::vector<std::string>& inputs)
    : diagnostics(diagnostics),
      fileName(std::move(fileName)),
      sampleDir(std::move(baseDir)),
      inputs(inputs),
      sourceText(text) {
    // Where each line starts in the text, which outlives the context: a copy of every line
    // would double the memory that a long source takes.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        fail(SourcePosition{this->fileName, 0, 0}, "the source is larger than 4 GiB");
    lineStarts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // For the text 'a', newline, 'bc' the starts are 0 and 2. A newline at the very end opens no
    // further line.
    for (std::size_t start = 0; start < text.size();) {
        lineStarts.push_back(static_cast<std::uint32_t>(start));
        const std::size_t end = text.find('\n', start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
}

SourcePosition SourceContext::at(const YAML::Node& node) const {
    const YAML::Mark mark = node.Mark();
    // A node without a place in the text has a negative line; it gets line and column 0, as
    // messages about the file as a whole do.
    if (mark.line < 0) return {fileName, 0, 0};
    return {fileName, mark.line + 1, mark.column + 1};
}

// Both forms of fail must always throw: functions such as beatsOf end in a call to them and have
// no value to return after it.
void SourceContext::fail(const YAML::Node& node, const std::string& message) const {
    throw SourceError(at(node), message);
}

void SourceContext::fail(const SourcePosition& position, const std::string& message) const {
    throw SourceError(position, message);
}

void SourceContext::warn(const SourcePosition& position, const std::string& message) const {
    diagnostics.warn(position, message);
}

std::string_view SourceContext::sourceLine(std::size_t index) const {
    const std::size_t start = lineStarts[index];
    const std::size_t end =
        index + 1 < lineStarts.size() ? lineStarts[index + 1] - 1 : sourceText.size();
    return sourceText.substr(start, end - start);
}

// Only unknown keys are caught here; whether a required key is present is for the caller to test.
void SourceContext::checkKeys(const YAML::Node& map, const std::string& what,
                              const std::vector<std::string>& allowed) const {
    if (!map.IsMap()) fail(map, what + " must be a map of keys and values");
    for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string key = it->first.Scalar();
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            fail(it->first, "unknown key '" + key + "' in " + what + suggestion(key, allowed) +
                                "; expected one of " + joined(allowed));
    }
}

std::string SourceContext::scalar(const YAML::Node& node, const std::string& what) const {
    if (!node.IsScalar()) fail(node, what + " must be a single value");
    return node.Scalar();
}

long long SourceContext::integer(const YAML::Node& node, const std::string& what, long long low,
                                 long long high) const {
    return integerAt(scalar(node, what), at(node), what, low, high);
}

long long SourceContext::integerAt(const std::string& text, const SourcePosition& node,
                                   const std::string& what, long long low, long long high) const {
    const auto q = parseQuantity(text);
    // A whole number of 1e18 or more may have no exact fraction. It is picked out here so that the
    // message says it is out of range, and not that it is no whole number.
    const bool huge = q && q->suffix.empty() && !q->exact && std::isfinite(q->value) &&
                      std::fabs(q->value) >= 1e18 && q->value == std::nearbyint(q->value);
    if (huge)
        fail(node, what + " " + briefText(text) + " is outside " + std::to_string(low) + ".." +
                       std::to_string(high));
    if (!q || !q->suffix.empty() || !q->exact || q->exact->den != 1)
        fail(node, what + " must be a whole number, not '" + briefText(text) + "'");
    const long long v = q->exact->num;
    if (v < low || v > high)
        fail(node, what + " " + briefText(text) + " is outside " + std::to_string(low) + ".." +
                       std::to_string(high));
    return v;
}

std::string SourceContext::name(const YAML::Node& node, const std::string& what) const {
    const std::string text = trim(scalar(node, what));
    if (text.empty()) fail(node, what + " is empty");
    return text;
}

// Beat positions and lengths: "12", "12.5", "49/3", "12 beats", "3 bars", "5:3" (bar 5,
// beat 3, both counted from 1).
Rational SourceContext::beatsOf(const YAML::Node& node, const std::string& what) const {
    const std::string text = trim(scalar(node, what));
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const auto bar = parseQuantity(text.substr(0, colon));
        const auto beat = parseQuantity(text.substr(colon + 1));
        if (!bar || !beat || !bar->exact || !beat->exact || !bar->suffix.empty() ||
            !beat->suffix.empty() || bar->exact->den != 1)
            fail(node, what + " '" + text + "' is not a position bar:beat such as 5:3 or 5:2.5");
        // Beats may have fractions, so the upper bound is the first beat of the next bar, itself
        // excluded. With 4 beats to a bar, 5:4.5 is accepted and 5:5 is not.
        if (bar->exact->num < 1 || *beat->exact < Rational(1) ||
            *beat->exact >= Rational(header.beatsPerBar + 1))
            fail(node, what + " '" + text + "': bars count from 1 and beats from 1 to " +
                           std::to_string(header.beatsPerBar) + " (and below " +
                           std::to_string(header.beatsPerBar + 1) + ")");
        // Both counts start at 1, so each loses one. With 4 beats to a bar, 5:3 is 4 * 4 + 2 = 18
        // beats.
        return Rational(bar->exact->num - 1) * Rational(header.beatsPerBar) +
               (*beat->exact - Rational(1));
    }
    const auto q = parseQuantity(text);
    if (!q || !q->exact)
        fail(node, what + " '" + text + "' is not a number of beats (e.g. 12, 12.5, 49/3, " +
                       "3 bars, 5:3)");
    if (q->suffix.empty() || q->suffix == "beat" || q->suffix == "beats") return *q->exact;
    // Bars given this way count from zero, unlike bar:beat. With 4 beats to a bar, '3 bars' is
    // beat 12 while 3:1 is beat 8.
    if (q->suffix == "bar" || q->suffix == "bars") return *q->exact * Rational(header.beatsPerBar);
    fail(node, what + " '" + text + "' has unit '" + q->suffix +
                   "'; positions are given in beats, bars or bar:beat");
}

// Automation times: beat positions as above, or "2.5 s", or "110250 frames".
std::int64_t SourceContext::frameOf(const YAML::Node& node, const std::string& what) const {
    const std::string text = trim(scalar(node, what));
    const auto q = parseQuantity(text);
    std::int64_t frame = 0;
    // Seconds are converted from the exact fraction, so 2.5 s at 44100 Hz is frame 110250.
    // Anything without one of these units, bar:beat included, goes to beatsOf, which also words
    // the error for text that is no position at all.
    if (q && q->exact && (q->suffix == "s" || q->suffix == "frames" || q->suffix == "frame")) {
        if (q->suffix == "s")
            frame = header.clock->frameAtSecond(*q->exact);
        else if (q->exact->den == 1)
            frame = q->exact->num;
        else
            fail(node, what + " '" + text + "' is not a whole number of frames");
    } else {
        frame = header.clock->frameAtBeat(beatsOf(node, what));
    }
    // The range is tested after the conversion, so one check covers all the ways to write a time.
    if (frame < 0 || frame > kMaxFrame)
        fail(node, what + " '" + briefText(text) + "' lies outside frames 0.." +
                       std::to_string(kMaxFrame));
    return frame;
}

// A linear gain, or decibels: "0.5", "-6 dB".
float SourceContext::gain(const YAML::Node& node, const std::string& what) const {
    const std::string text = scalar(node, what);
    const auto q = parseQuantity(text);
    if (!q || !std::isfinite(q->value))
        fail(node, what + " '" + text + "' is not a number (a linear gain or dB)");
    const bool decibels = q->suffix == "dB" || q->suffix == "db";
    if (!q->suffix.empty() && !decibels)
        fail(node,
             what + " '" + text + "' has unit '" + q->suffix + "'; gains are linear numbers or dB");
    // Decibels are converted as amplitude: -6 dB gives about 0.501 and 0 dB gives 1. A plain
    // number is taken as it is, negative ones included.
    const float linear = static_cast<float>(decibels ? std::pow(10.0, q->value / 20.0) : q->value);
    if (!std::isfinite(linear))
        fail(node, what + " '" + briefText(text) + "' is too large for a 32-bit float");
    return linear;
    fail(node,
         what + " '" + text + "' has unit '" + q->suffix + "'; gains are linear numbers or dB");
}

std::string SourceContext::suggestion(std::string_view word,
                                      const std::vector<std::string>& candidates) {
    std::string best;
    // Starting one above the limit means a candidate must be within the limit to be taken at all.
    // The comparison is strict, so of two equally close candidates the earlier one wins.
    int bestDistance = kMaxSuggestionEdits + 1;
    for (const std::string& c : candidates) {
        const int d = levenshtein(word, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

std::string SourceContext::joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

namespace {

// Positions in messages are shown to the nearest 1/960 of a beat, which every row grid of up to
// 192 rows per beat (and 5 or 10) keeps exact, so a frame rounded from a row shows as the row.
constexpr std::int64_t kShownBeatDivisions = 960;

// At 44100 Hz and tempo 120 a beat has 22050 frames, and 1/32 of a beat falls on frame 689 after
// rounding. That frame gives 29.997 divisions, which round to 30, so 1/32 is shown again. The
// product is formed in 128 bits because a large numerator times 960 could overflow 64.
Rational shown(Rational beats) {
    return Rational(
        divideRoundEven(static_cast<__int128>(beats.num) * kShownBeatDivisions, beats.den),
        kShownBeatDivisions);
}

// Whole bars and the beats left over, of a non-negative number of beats.
std::pair<std::int64_t, Rational> splitBars(Rational beats, int beatsPerBar) {
    // Integer division drops the remainder: 37/2 beats at 4 to a bar give 37 / 8 = 4 bars, with
    // 5/2 beats left over. For a negative number it would round the wrong way, hence the
    // precondition.
    const std::int64_t bars = beats.num / (beats.den * beatsPerBar);
    return {bars, beats - Rational(bars * beatsPerBar)};
}

std::string counted(const std::string& amount, const char* unit, bool one) {
    return amount + " " + unit + (one ? "" : "s");
}

}  // namespace

// Gives a position, counted from 1: 18 beats at 4 to a bar are bar 5, beat 3.
std::string SourceContext::barAndBeat(Rational beats) const {
    const auto [bars, rest] = splitBars(shown(beats), header.beatsPerBar);
    return "bar " + std::to_string(bars + 1) + ", beat " + (rest + Rational(1)).toString();
}

// Gives a length, counted from 0: 18 beats at 4 to a bar are 4 bars and 2 beats, and 16 are just 4
// bars. No bars is tested first, so a length of zero still reads as 0 beats.
std::string SourceContext::barsAndBeats(Rational beats) const {
    const auto [bars, rest] = splitBars(shown(beats), header.beatsPerBar);
    const std::string barText = counted(std::to_string(bars), "bar", bars == 1);
    const std::string beatText = counted(rest.toString(), "beat", rest == Rational(1));
    if (bars == 0) return beatText;
    return rest == Rational(0) ? barText : barText + " and " + beatText;
}

std::string SourceContext::placeOf(const YAML::Node& time) const {
    const std::string text = trim(scalar(time, "time"));
    const auto q = parseQuantity(text);
    // The units tested must match those in frameOf. Musical positions skip the detour through
    // frames and so stay exact, while times in seconds or frames are turned back into beats.
    const bool position =
        !(q && (q->suffix == "s" || q->suffix == "frames" || q->suffix == "frame"));
    const Rational beats =
        position ? beatsOf(time, "time") : header.clock->beatAtFrame(frameOf(time, "time"));
    return "'" + briefText(text) + "', " + barAndBeat(beats);
}

std::string SourceContext::briefText(const std::string& text) {
    if (text.size() <= kBriefTextChars) return text;
    // A text of 40 characters shows its first 12 and then the count; one of 24 or fewer is shown
    // whole.
    return text.substr(0, kBriefTextChars / 2) + "... (" + std::to_string(text.size()) +
           " characters)";
}
