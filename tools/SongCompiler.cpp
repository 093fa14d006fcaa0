/*
 * Compiles a song written in YAML into a SongData that passes the loader's checks. A Session holds
 * the state of one compilation: it reads the song section first, because patterns and tracks need
 * the clock, beats per bar and default velocity set there, then the patterns, the names of the
 * tracks, and the tracks themselves. Errors in the source are thrown as SourceError with a
 * position, so the first one ends the compilation, while warnings go to Diagnostics and let it
 * continue. SongCompiler runs the session and has the result validated as a blob before returning
 * the song.
 */
#include "tools/SongCompiler.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "devices/DeviceFactory.h"
#include "devices/instruments/SamplerChunk.h"
#include "engine/BlobWriter.h"
#include "engine/SongFormatError.h"
#include "tools/BlobValidator.h"
#include "tools/ParamValue.h"
#include "tools/PresetLibrary.h"
#include "tools/SamplerRecording.h"
#include "tools/SongClock.h"
#include "tools/SourceValues.h"
#include "tools/YamlSyntaxError.h"

namespace {

using sourcevalues::parseQuantity;
using sourcevalues::trim;

constexpr int kDefaultSampleRate = 44100;
constexpr int kDefaultRowsPerBeat = 4;
constexpr int kDefaultBeatsPerBar = 4;
constexpr int kDefaultVelocity = 100;
constexpr int kMaxNote = 127;
constexpr int kMaxByte = 255;
// Frames are narrowed to 32-bit integers in events and automation points, so times are checked
// against this limit before the cast. At 44100 Hz it lies at about 48695 seconds, or 13.5 hours.
constexpr std::int64_t kMaxFrame = std::numeric_limits<std::int32_t>::max();
constexpr int kMaxRowsPerBeat = 960;
constexpr int kMaxRepeat = 100000;
constexpr std::size_t kBriefTextChars = 24;

// A stream buffer reading a string where it stands.
class TextBuffer : public std::streambuf {
public:
    // The read area is the whole string, and the base class reports end of input once it is used
    // up. setg wants a non-const pointer, hence the cast; the characters are not written. The
    // string must stay alive and unchanged while the buffer is in use.
    explicit TextBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// A value as quoted in a message: a number of 300 digits is cut to its start and its length.
std::string briefText(const std::string& text) {
    if (text.size() <= kBriefTextChars) return text;
    // A text of 300 digits comes out as its first 12 characters followed by "... (300
    // characters)"; up to 24 characters pass unchanged.
    return text.substr(0, kBriefTextChars / 2) + "... (" + std::to_string(text.size()) +
           " characters)";
}

// Parameters whose value is legal but makes a kind misbehave: { kind, parameter, value, why }.
struct Hazard {
    DeviceId kind;
    std::string_view param;
    float value;
    std::string_view why;
};
constexpr Hazard kHazards[] = {
    {DeviceId::Distortion, "level", 0.0f,
     "silences the device: the clip level divides the signal, and a level of 0 leaves "
     "nothing to hear"},
};

enum class CellKind { Empty, Note, Off };

// One column of one pattern row. Empty leaves a sounding note of the column alone, Off ends it,
// and Note ends it and starts another. The note and velocity count just for Note; the position
// lets readOrder() point at the cell, even when a clash shows up much later in the order list.
struct Cell {
    CellKind kind = CellKind::Empty;
    int note = 0;
    int velocity = 0;
    SourcePosition position;
};

// Rows are kept as parsed cells and get their times in readOrder(), so the same pattern can be
// placed and repeated at different beats. A row's length is one beat divided by rowsPerBeat, which
// a pattern may set for itself.
struct Pattern {
    int rowsPerBeat = kDefaultRowsPerBeat;
    std::vector<std::vector<Cell>> rows;
    SourcePosition position;
};

struct TimedEvent {
    // Counted from the start of the song; readTrack() turns it into the distance from the previous
    // event.
    std::int64_t frame = 0;
    // 0 starts a note and 1 ends it; raw events may carry other numbers up to 255, which pass
    // through unchanged.
    int type = 0;
    int note = 0;
    int velocity = 0;
};

// What later steps need to find a device by name. The list of entries runs parallel to the track's
// devices, so the index found in one is used in the other.
struct DeviceEntry {
    std::string name;
    DeviceId kind{};
    SourcePosition position;
};

// Counts the insertions, deletions and substitutions that turn one word into the other, ignoring
// case. One row of the usual table is kept: row[j] still holds the value from the row above until
// it is overwritten, and diagonal saves the one before it. "levle" against "level" gives 2, since
// a swap costs two substitutions.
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

// " (did you mean 'x'?)" for the closest candidate within a few edits, else "".
std::string suggestion(std::string_view word, const std::vector<std::string>& candidates) {
    std::string best;
    // Starting at 4 with a strict comparison admits distances of 0 to 3 and keeps the earliest
    // candidate on a tie.
    int bestDistance = 4;
    for (const std::string& c : candidates) {
        const int d = levenshtein(word, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// State and steps of one compilation. The reading methods depend on members filled by earlier
// ones: clock and the song defaults come from readSong(), patterns from readPatterns(), and
// trackIndex from compile() before the first track is read. The session keeps references to the
// caller's diagnostics, inputs and text, which must outlive it.
class Session {
public:
    Session(Diagnostics& diagnostics, std::string fileName, std::string baseDir,
            const std::string& text, std::vector<std::string>& inputs)
        : diagnostics(diagnostics),
          fileName(std::move(fileName)),
          baseDir(std::move(baseDir)),
          inputs(inputs),
          sourceText(text) {
        // Where each line starts in the text, which outlives the session: a copy of every line
        // would double the memory that a long source takes.
        if (text.size() >= std::numeric_limits<std::uint32_t>::max())
            fail(SourcePosition{this->fileName, 0, 0}, "the source is larger than 4 GiB");
        lineStarts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        for (std::size_t start = 0; start < text.size();) {
            lineStarts.push_back(static_cast<std::uint32_t>(start));
            const std::size_t end = text.find('\n', start);
            start = end == std::string::npos ? text.size() : end + 1;
        }
    }

    SongData compile(const std::string& text);
    const std::vector<std::string>& names() const { return trackNames; }
    int barBeats() const { return beatsPerBar; }

private:
    // --- positions and errors
    SourcePosition at(const YAML::Node& node) const {
        const YAML::Mark mark = node.Mark();
        if (mark.line < 0) return {fileName, 0, 0};
        return {fileName, mark.line + 1, mark.column + 1};
    }
    [[noreturn]] void fail(const YAML::Node& node, const std::string& message) const {
        throw SourceError(at(node), message);
    }
    [[noreturn]] void fail(const SourcePosition& position, const std::string& message) const {
        throw SourceError(position, message);
    }
    void warn(const SourcePosition& position, const std::string& message) {
        diagnostics.warn(position, message);
    }

    // --- YAML helpers
    void checkKeys(const YAML::Node& map, const std::string& what,
                   const std::vector<std::string>& allowed) const;
    std::string scalar(const YAML::Node& node, const std::string& what) const;
    long long integer(const YAML::Node& node, const std::string& what, long long low,
                      long long high) const;
    long long integerAt(const std::string& text, const SourcePosition& position,
                        const std::string& what, long long low, long long high) const;
    std::string name(const YAML::Node& node, const std::string& what) const;

    // --- values
    Rational beatsOf(const YAML::Node& node, const std::string& what) const;
    std::int64_t frameOf(const YAML::Node& node, const std::string& what) const;
    float gain(const YAML::Node& node, const std::string& what) const;
    float paramValue(const YAML::Node& node, DeviceId kind, int index,
                     const std::string& paramName);
    int velocityOf(std::string_view text, const SourcePosition& position) const;

    // --- sections
    void readSong(const YAML::Node& song);
    void readPatterns(const YAML::Node& patterns);
    Pattern readPattern(const YAML::Node& node, const std::string& patternName);
    std::vector<std::vector<Cell>> readRows(const YAML::Node& rows, int velocity);
    std::vector<Cell> readRow(std::string_view line, SourcePosition position, int velocity);
    TrackRecord readTrack(const YAML::Node& track, int index, Rational& orderEnd);
    DeviceRecord readDevice(const YAML::Node& device, std::vector<DeviceEntry>& entries);
    std::vector<std::uint8_t> defaultChunk(DeviceId kind, const YAML::Node& where);
    void readReceive(const YAML::Node& receive, int trackIndex, TrackRecord& track);
    std::vector<TimedEvent> readOrder(const YAML::Node& order, bool sampler, Rational& end);
    std::vector<TimedEvent> readRawEvents(const YAML::Node& events);
    std::vector<TimedEvent> readEventLines(const YAML::Node& events);
    // One raw event from its four fields (frame, type, note, velocity) and their places.
    TimedEvent rawEvent(const std::array<std::string, 4>& fields,
                        const std::array<SourcePosition, 4>& places, bool raw,
                        std::int64_t& previous) const;
    void readAutomation(const YAML::Node& automation, const std::vector<DeviceEntry>& devices,
                        TrackRecord& track);
    void checkHazard(DeviceId kind, int index, float value, const SourcePosition& position);

    Diagnostics& diagnostics;
    std::string fileName;
    std::string baseDir;
    std::vector<std::string>& inputs;
    std::string_view sourceText;
    std::vector<std::uint32_t> lineStarts;
    std::size_t lineCount() const { return lineStarts.size(); }
    // Line index (from 0) of the source, without its line break.
    std::string_view sourceLine(std::size_t index) const {
        const std::size_t start = lineStarts[index];
        const std::size_t end = index + 1 < lineStarts.size() ? lineStarts[index + 1] - 1 : sourceText.size();
        return sourceText.substr(start, end - start);
    }

    int tempo = 0;
    int sampleRate = kDefaultSampleRate;
    int rowsPerBeat = kDefaultRowsPerBeat;
    int beatsPerBar = kDefaultBeatsPerBar;
    int velocity = kDefaultVelocity;
    // Stays empty until the song section gives a length or, failing that, compile() takes it from
    // the longest order list. readTrack() relies on this to warn about late notes just when the
    // length was written in the source.
    std::optional<double> lengthSeconds;
    std::optional<Rational> lengthBeats;
    // Set by readSong() once tempo and sample rate are known; frameOf() and readOrder()
    // dereference it without a test, so neither may run earlier.
    std::optional<SongClock> clock;
    std::map<std::string, Pattern> patterns;
    PresetLibrary presets = PresetLibrary::builtIn();
    // Maps a name to the track's place in the list. It is complete before tracks are read, so a
    // receive can name a later track.
    std::map<std::string, int> trackIndex;
    std::vector<std::string> trackNames;
};

// Refuses keys outside the allowed list, so that a misspelt setting stops the compilation instead
// of being silently ignored.
void Session::checkKeys(const YAML::Node& map, const std::string& what,
                        const std::vector<std::string>& allowed) const {
    if (!map.IsMap()) fail(map, what + " must be a map of keys and values");
    for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string key = it->first.Scalar();
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
            fail(it->first, "unknown key '" + key + "' in " + what + suggestion(key, allowed) +
                                "; expected one of " + joined(allowed));
    }
}

std::string Session::scalar(const YAML::Node& node, const std::string& what) const {
    if (!node.IsScalar()) fail(node, what + " must be a single value");
    return node.Scalar();
}

long long Session::integer(const YAML::Node& node, const std::string& what, long long low,
                           long long high) const {
    return integerAt(scalar(node, what), at(node), what, low, high);
}

// Reads a whole number through parseQuantity(), so the text must have an exact value with
// denominator 1 and no unit. Both ends of the range are allowed. The text and its position are
// passed apart from a node because event lines have no node of their own.
long long Session::integerAt(const std::string& text, const SourcePosition& node,
                             const std::string& what, long long low, long long high) const {
    const auto q = parseQuantity(text);
    // A whole number of 1e18 or more without an exact form, such as one of 300 digits, is reported
    // as out of range; without this step the next test would say that it is not a whole number.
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

// Trims the text and refuses an empty one, so callers may look at the first character without a
// test.
std::string Session::name(const YAML::Node& node, const std::string& what) const {
    const std::string text = trim(scalar(node, what));
    if (text.empty()) fail(node, what + " is empty");
    return text;
}

// Beat positions and lengths: "12", "12.5", "49/3", "12 beats", "3 bars", "5:3" (bar 5,
// beat 3, both counted from 1).
Rational Session::beatsOf(const YAML::Node& node, const std::string& what) const {
    const std::string text = trim(scalar(node, what));
    // A colon marks bar:beat. The bar must be whole but the beat may have a fraction, so 4.5 is
    // valid with four beats per bar while 5 belongs to the next bar.
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const auto bar = parseQuantity(text.substr(0, colon));
        const auto beat = parseQuantity(text.substr(colon + 1));
        if (!bar || !beat || !bar->exact || !beat->exact || !bar->suffix.empty() ||
            !beat->suffix.empty() || bar->exact->den != 1)
            fail(node, what + " '" + text + "' is not a position bar:beat such as 5:3 or 5:2.5");
        if (bar->exact->num < 1 || *beat->exact < Rational(1) ||
            *beat->exact >= Rational(beatsPerBar + 1))
            fail(node, what + " '" + text + "': bars count from 1 and beats from 1 to " +
                           std::to_string(beatsPerBar) + " (and below " +
                           std::to_string(beatsPerBar + 1) + ")");
        // Both counts are brought to 0 first: with four beats per bar, 5:3 gives 4 * 4 + 2 = 18
        // beats from the start.
        return Rational(bar->exact->num - 1) * Rational(beatsPerBar) + (*beat->exact - Rational(1));
    }
    const auto q = parseQuantity(text);
    if (!q || !q->exact)
        fail(node, what + " '" + text + "' is not a number of beats (e.g. 12, 12.5, 49/3, " +
                       "3 bars, 5:3)");
    if (q->suffix.empty() || q->suffix == "beat" || q->suffix == "beats") return *q->exact;
    if (q->suffix == "bar" || q->suffix == "bars") return *q->exact * Rational(beatsPerBar);
    fail(node, what + " '" + text + "' has unit '" + q->suffix +
                   "'; positions are given in beats, bars or bar:beat");
}

// Automation times: beat positions as above, or "2.5 s", or "110250 frames".
std::int64_t Session::frameOf(const YAML::Node& node, const std::string& what) const {
    const std::string text = trim(scalar(node, what));
    const auto q = parseQuantity(text);
    std::int64_t frame = 0;
    if (q && q->exact && (q->suffix == "s" || q->suffix == "frames" || q->suffix == "frame")) {
        if (q->suffix == "s")
            frame = clock->frameAtSecond(*q->exact);
        else if (q->exact->den == 1)
            frame = q->exact->num;
        else
            fail(node, what + " '" + text + "' is not a whole number of frames");
    } else {
        frame = clock->frameAtBeat(beatsOf(node, what));
    }
    if (frame < 0 || frame > kMaxFrame)
        fail(node, what + " '" + briefText(text) + "' lies outside frames 0.." + std::to_string(kMaxFrame));
    return frame;
}

// A linear gain, or decibels: "0.5", "-6 dB".
float Session::gain(const YAML::Node& node, const std::string& what) const {
    const std::string text = scalar(node, what);
    const auto q = parseQuantity(text);
    if (!q || !std::isfinite(q->value))
        fail(node, what + " '" + text + "' is not a number (a linear gain or dB)");
    const bool decibels = q->suffix == "dB" || q->suffix == "db";
    if (!q->suffix.empty() && !decibels)
        fail(node,
             what + " '" + text + "' has unit '" + q->suffix + "'; gains are linear numbers or dB");
    // Decibels of amplitude: -6 dB gives 10^(-0.3), about 0.501, and 0 dB gives 1.
    const float linear =
        static_cast<float>(decibels ? std::pow(10.0, q->value / 20.0) : q->value);
    // The check is repeated after the cast because a value such as 1e39 is finite as a double and
    // not as a float.
    if (!std::isfinite(linear))
        fail(node, what + " '" + briefText(text) + "' is too large for a 32-bit float");
    return linear;
    fail(node,
         what + " '" + text + "' has unit '" + q->suffix + "'; gains are linear numbers or dB");
}

int Session::velocityOf(std::string_view text, const SourcePosition& position) const {
    const auto q = parseQuantity(text);
    if (!q || !q->suffix.empty() || !q->exact || q->exact->den != 1)
        fail(position, "velocity '" + std::string(text) + "' is not a whole number");
    if (q->exact->num < 0 || q->exact->num > kMaxNote)
        fail(position, "velocity " + std::string(text) + " is outside 0..127");
    return static_cast<int>(q->exact->num);
}

// Reads the settings that the rest depends on, in an order that matters: beatsPerBar before
// length, since a length in bars or as bar:beat uses it, and tempo and sampleRate before the
// clock, which turns beats into seconds and frames. Settings left out keep the member defaults;
// tempo has none and must be given.
void Session::readSong(const YAML::Node& song) {
    checkKeys(song, "song",
              {"tempo", "sampleRate", "length", "rowsPerBeat", "beatsPerBar", "velocity"});
    if (!song["tempo"]) fail(song, "song needs a tempo (beats per minute)");
    tempo = static_cast<int>(integer(song["tempo"], "tempo", 1, 100000));
    if (song["sampleRate"])
        sampleRate = static_cast<int>(
            integer(song["sampleRate"], "sampleRate", kMinSampleRate, kMaxSampleRate));
    if (song["rowsPerBeat"])
        rowsPerBeat =
            static_cast<int>(integer(song["rowsPerBeat"], "rowsPerBeat", 1, kMaxRowsPerBeat));
    if (song["beatsPerBar"])
        beatsPerBar = static_cast<int>(integer(song["beatsPerBar"], "beatsPerBar", 1, 1000));
    if (song["velocity"])
        velocity = static_cast<int>(integer(song["velocity"], "velocity", 0, kMaxNote));
    clock.emplace(tempo, sampleRate);
    if (const YAML::Node length = song["length"]) {
        const std::string text = trim(scalar(length, "length"));
        const auto q = parseQuantity(text);
        if (q && q->suffix == "s") {
            if (!std::isfinite(q->value) || q->value < 0.0)
                fail(length, "length '" + briefText(text) + "' is not a positive number of seconds");
            lengthSeconds = q->value;
        } else {
            lengthBeats = beatsOf(length, "length");
            if (*lengthBeats < Rational(0)) fail(length, "length '" + briefText(text) + "' is negative");
            lengthSeconds = clock->secondsAtBeat(*lengthBeats);
        }
        if (!(lengthSeconds <= maxSongSeconds(sampleRate)))
            fail(length, "length '" + briefText(text) + "' is longer than a song can be (" +
                             std::to_string(static_cast<long long>(maxSongSeconds(sampleRate))) +
                             " s at " + std::to_string(sampleRate) + " Hz)");
    }
}

// Splits a row at white space into cells, one per column. Text after ';' is dropped. A word made
// just of dots or of dashes, whatever its length, is an empty cell; the four spellings of off end
// a note; the rest must be a note, optionally with @velocity. C-4@90 gives note 60 with velocity
// 90, and C-4 alone takes the default velocity.
std::vector<Cell> Session::readRow(std::string_view line, SourcePosition position,
                                   int defaultVelocity) {
    std::vector<Cell> cells;
    const std::size_t comment = line.find(';');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        std::size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
        const std::string_view word = line.substr(i, end - i);
        Cell cell;
        cell.position = position;
        // The column is that of the row's first character plus the offset of the word, so position
        // must belong to the start of line.
        cell.position.column += static_cast<int>(i);
        const bool dots = word.find_first_not_of('.') == std::string_view::npos;
        const bool dashes = word.find_first_not_of('-') == std::string_view::npos;
        if (dots || dashes) {
            cell.kind = CellKind::Empty;
        } else if (word == "off" || word == "OFF" || word == "===" || word == "^^^") {
            cell.kind = CellKind::Off;
        } else {
            const std::size_t atSign = word.find('@');
            const std::string_view noteText = word.substr(0, atSign);
            const auto note = sourcevalues::parseNoteName(noteText);
            if (!note)
                fail(cell.position, "'" + std::string(word) +
                                        "' is not a cell: a note such as C-4, C#4 or Db4 "
                                        "(optionally @velocity), off, or ... for nothing");
            if (*note < 0 || *note > kMaxNote)
                fail(cell.position, "note " + std::string(noteText) + " (" + std::to_string(*note) +
                                        ") is outside 0..127 (C--1..G-9)");
            cell.kind = CellKind::Note;
            cell.note = *note;
            cell.velocity = atSign == std::string_view::npos
                                ? defaultVelocity
                                : velocityOf(word.substr(atSign + 1), cell.position);
        }
        cells.push_back(cell);
        i = end;
    }
    return cells;
}

// Accepts a list with one scalar per row or a single multi-line scalar. Lines that are blank or
// hold just a comment yield no row and take no time, so a silent row has to be written with dots
// or dashes.
std::vector<std::vector<Cell>> Session::readRows(const YAML::Node& rows, int defaultVelocity) {
    std::vector<std::vector<Cell>> out;
    const auto isBlank = [](std::string_view line) {
        const std::size_t comment = line.find(';');
        return trim(line.substr(0, comment)).empty();
    };
    if (rows.IsSequence()) {
        for (const YAML::Node& row : rows) {
            const std::string text = scalar(row, "a pattern row");
            if (isBlank(text)) continue;
            out.push_back(readRow(text, at(row), defaultVelocity));
        }
        return out;
    }
    const std::string text = scalar(rows, "pattern rows");
    // A multi-line scalar: find each row's line in the source so cells are located exactly.
    std::size_t searchLine = rows.Mark().line >= 0 ? static_cast<std::size_t>(rows.Mark().line) : 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (isBlank(line)) continue;
        SourcePosition position = at(rows);
        const std::string wanted = trim(line);
        // The search goes on from the line after the last match, so two rows with the same text
        // are placed on their own lines. If the text cannot be found, the position of the whole
        // scalar stands.
        for (std::size_t l = searchLine; l < lineCount(); ++l) {
            const std::size_t column = sourceLine(l).find(wanted);
            if (column != std::string::npos) {
                position = {fileName, static_cast<int>(l) + 1, static_cast<int>(column) + 1};
                searchLine = l + 1;
                break;
            }
        }
        // Cells are located within the trimmed line.
        const std::size_t lead = line.find(wanted);
        out.push_back(readRow(std::string_view(line).substr(lead), position, defaultVelocity));
    }
    return out;
}

// A pattern is either its rows alone or a map with rows and its own rowsPerBeat and velocity,
// which start out from the song's values. Cells without @velocity are given the velocity here, at
// reading time, so readOrder() finds it in the cell.
Pattern Session::readPattern(const YAML::Node& node, const std::string& patternName) {
    Pattern p;
    p.position = at(node);
    p.rowsPerBeat = rowsPerBeat;
    int patternVelocity = velocity;
    YAML::Node rows = node;
    if (node.IsMap()) {
        checkKeys(node, "pattern '" + patternName + "'", {"rows", "rowsPerBeat", "velocity"});
        if (node["rowsPerBeat"])
            p.rowsPerBeat =
                static_cast<int>(integer(node["rowsPerBeat"], "rowsPerBeat", 1, kMaxRowsPerBeat));
        if (node["velocity"])
            patternVelocity = static_cast<int>(integer(node["velocity"], "velocity", 0, kMaxNote));
        if (!node["rows"]) fail(node, "pattern '" + patternName + "' has no rows");
        rows = node["rows"];
    }
    p.rows = readRows(rows, patternVelocity);
    if (p.rows.empty()) fail(node, "pattern '" + patternName + "' has no rows");
    // A short row would leave its missing columns' notes sounding unnoticed: every row fills
    // all columns, except a row with nothing to play ("..."), which may stand for all of them.
    std::size_t columns = 0;
    for (const auto& row : p.rows) columns = std::max(columns, row.size());
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        // A row counts as blank when its cells are empty; with 'off' in one column it must be
        // complete. In a pattern of three columns, 'C-4 E-4' fails and names column 3, while a
        // lone '...' passes.
        const bool blank = std::all_of(p.rows[r].begin(), p.rows[r].end(),
                                       [](const Cell& c) { return c.kind == CellKind::Empty; });
        if (p.rows[r].size() == columns || blank) continue;
        SourcePosition where = p.rows[r].empty() ? p.position : p.rows[r].back().position;
        fail(where, "row " + std::to_string(r + 1) + " of pattern '" + patternName + "' has " +
                        std::to_string(p.rows[r].size()) + " of its " + std::to_string(columns) +
                        " columns: column " + std::to_string(p.rows[r].size() + 1) +
                        " is missing (write ... for a column with nothing to play)");
    }
    return p;
}

void Session::readPatterns(const YAML::Node& node) {
    if (!node.IsMap()) fail(node, "patterns must map pattern names to their rows");
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string patternName = name(it->first, "pattern name");
        // readOrder() splits an entry at white space and takes the word 'rest' as a pause, so such
        // names could not be called up.
        if (patternName.find(' ') != std::string::npos || patternName == "rest")
            fail(it->first,
                 "pattern name '" + patternName + "' must be one word other than 'rest'");
        patterns[patternName] = readPattern(it->second, patternName);
    }
}

// Builds the chunk of a device at its initial settings. A device that can be created is given the
// song's sample rate and tempo and then asked for its chunk, which is copied while the device
// still exists. For other kinds the chunk is put together from the parameter table, and a kind
// with no table either fails.
std::vector<std::uint8_t> Session::defaultChunk(DeviceId kind, const YAML::Node& where) {
    if (std::unique_ptr<Device> device = createDevice(kind)) {
        device->setSampleRate(static_cast<float>(sampleRate));
        device->setTempo(tempo);
        void* data = nullptr;
        const int size = device->getChunk(&data);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }
    const auto table = deviceParams(kind);
    if (table.empty())
        fail(where, std::string("device kind ") + deviceKindName(static_cast<int>(kind)) +
                        " is not available in this build (give its chunk as hex with 'chunk:' to "
                        "use it anyway)");
    // Four bytes per parameter and a last integer with the total size, itself included: three
    // parameters give 16 bytes with 16 stored in the last four.
    std::vector<std::uint8_t> chunk(4 * table.size() + 4);
    for (std::size_t i = 0; i < table.size(); ++i)
        std::memcpy(chunk.data() + 4 * i, &table[i].defaultValue, 4);
    const auto size = static_cast<std::int32_t>(chunk.size());
    std::memcpy(chunk.data() + 4 * table.size(), &size, 4);
    return chunk;
}

// Warns and changes nothing. An index outside the table has no name to compare, so it is passed
// over.
void Session::checkHazard(DeviceId kind, int index, float value, const SourcePosition& position) {
    const auto table = deviceParams(kind);
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return;
    for (const Hazard& h : kHazards)
        if (h.kind == kind && table[index].name == h.param && value == h.value)
            warn(position, std::string(deviceKindName(static_cast<int>(kind))) + " " +
                               std::string(h.param) + " " + sourcevalues::formatFloat(value) + " " +
                               std::string(h.why));
}

// Turns one value from the source into the normalised float stored in chunks and automation
// points. Parameters in the table are parsed with their table entry; an index beyond it, reached
// with '#', has no entry and goes to parseNormalised(). A ValueError from either is thrown again
// with the node's position.
float Session::paramValue(const YAML::Node& node, DeviceId kind, int index,
                          const std::string& paramName) {
    const std::string text = scalar(node, "value of " + paramName);
    const bool raw = node.Tag() == "!raw";
    // yaml-cpp reports '?' for a plain scalar without a tag and '!' for a quoted one, so neither
    // counts as a tag of the source's.
    if (!node.Tag().empty() && node.Tag() != "!raw" && node.Tag() != "?" && node.Tag() != "!")
        fail(node, "unknown tag '" + node.Tag() + "' (only !raw is known)");
    const auto table = deviceParams(kind);
    ParsedParam parsed;
    try {
        parsed = static_cast<std::size_t>(index) < table.size()
                     ? parseParamValue(table[index], text, raw)
                     : parseNormalised(paramName, text, raw);
    } catch (const ValueError& e) {
        fail(node, e.what());
    }
    if (!parsed.warning.empty()) warn(at(node), parsed.warning);
    checkHazard(kind, index, parsed.normalised, at(node));
    return parsed.normalised;
}

namespace {
// Joins hexadecimal digits in pairs, high digit first, skipping white space even inside a pair:
// '7F 0a' gives 127 and 10. high holds the digit that waits for its partner and is -1 when there
// is none. ok turns false on another character or an odd number of digits, and the bytes must then
// not be used.
std::vector<std::uint8_t> hexBytes(const std::string& text, bool& ok) {
    std::vector<std::uint8_t> out;
    int high = -1;
    ok = true;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else {
            ok = false;
            return out;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    ok = high < 0;
    return out;
}
}  // namespace

// Reads one device and appends its entry to the track's list. Three ways lead to the record's
// chunk: hex digits taken as they stand, a recording for a GsmSampler, or for the other kinds the
// default chunk overlaid first by the preset and then by params. The kind's number in the list of
// kinds is also the type stored in the record.
DeviceRecord Session::readDevice(const YAML::Node& node, std::vector<DeviceEntry>& entries) {
    checkKeys(node, "a device",
              {"kind", "name", "preset", "params", "sample", "maxSamples", "chunk"});
    if (!node["kind"]) fail(node, "a device needs a kind");
    const std::string kindName = name(node["kind"], "device kind");
    std::vector<std::string> kinds;
    int kindIndex = -1;
    for (int k = 0; k < kDeviceKindCount; ++k) {
        kinds.push_back(deviceKindName(k));
        if (kinds.back() == kindName) kindIndex = k;
    }
    if (kindIndex < 0)
        fail(node["kind"], "unknown device kind '" + kindName + "'" + suggestion(kindName, kinds) +
                               "; the kinds are " + joined(kinds));
    const auto kind = static_cast<DeviceId>(kindIndex);
    DeviceEntry entry{node["name"] ? name(node["name"], "device name") : kindName, kind, at(node)};
    // A name given in the source must be new among the track's devices. Devices without one are
    // named after their kind and may share that name; readAutomation() refuses it once it is
    // ambiguous.
    for (const DeviceEntry& other : entries)
        if (other.name == entry.name && node["name"])
            fail(node["name"], "the track already has a device named '" + entry.name + "'");
    entries.push_back(entry);

    DeviceRecord record;
    record.type = static_cast<std::uint8_t>(kindIndex);
    if (const YAML::Node chunk = node["chunk"]) {
        for (const char* other : {"params", "preset", "sample", "maxSamples"})
            if (node[other])
                fail(node[other], std::string("a device given by its chunk takes no ") + other);
        bool ok = false;
        record.chunk = hexBytes(scalar(chunk, "chunk"), ok);
        if (!ok) fail(chunk, "chunk must be pairs of hexadecimal digits");
        // Creating the device serves just to learn whether this build has the kind. The song still
        // compiles without it, as the chunk was given in full.
        if (!createDevice(kind))
            warn(at(node), "device kind " + kindName +
                               " is not available in this build; the player cannot load this song "
                               "until it is");
        return record;
    }

    // The preset's values go into the default chunk; the params given beside it then override.
    const Preset* preset =
        node["preset"] ? &presets.find(kind, name(node["preset"], "preset"), at(node["preset"]))
                       : nullptr;
    // A sampler's chunk is a recording and not a table of floats, so this branch returns before
    // the parameter code below, which would write floats into it.
    if (kind == DeviceId::GsmSampler) {
        if (node["params"]) fail(node["params"], "a GsmSampler has no parameters; give its sample");
        if (!node["sample"]) {
            if (node["maxSamples"]) fail(node["maxSamples"], "maxSamples needs a sample");
            warn(at(node), "GsmSampler without a sample plays nothing");
            return record;
        }
        const std::string file = name(node["sample"], "sample");
        std::filesystem::path path(file);
        if (path.is_relative()) path = std::filesystem::path(baseDir) / path;
        // The error_code form reports a path that cannot be examined as not found instead of
        // throwing a filesystem error.
        std::error_code missing;
        if (!std::filesystem::exists(path, missing))
            fail(node["sample"],
                 "sample '" + file + "' not found: tried " +
                     std::filesystem::absolute(path, missing).lexically_normal().string() +
                     (std::filesystem::path(file).is_relative()
                          ? " (a relative path is read from the source's folder)"
                          : ""));
        SamplerRecording recording;
        try {
            recording = SamplerRecording::load(path.string(), sampleRate);
        } catch (const RecordingError& e) {
            fail(node["sample"], e.what());
        }
        inputs.push_back(path.string());
        if (recording.data.size() % SamplerChunk::kGsm610BlockAlign != 0)
            fail(node["sample"], "'" + file + "' holds " + std::to_string(recording.data.size()) +
                                     " bytes of GSM data, not a whole number of 65-byte blocks");
        if (recording.sampleRate() != sampleRate)
            warn(at(node["sample"]), "'" + file + "' is recorded at " +
                                         std::to_string(recording.sampleRate()) +
                                         " Hz; the sampler plays it at the song's " +
                                         std::to_string(sampleRate) + " Hz");
        SamplerChunk chunk;
        // Size and sample count are taken before the moves below, after which the recording must
        // not be asked for them.
        chunk.compressedSize = static_cast<std::int32_t>(recording.data.size());
        chunk.maxSamples = recording.sampleCount();
        if (node["maxSamples"])
            chunk.maxSamples = static_cast<std::int32_t>(integer(
                node["maxSamples"], "maxSamples", 0, std::numeric_limits<std::int32_t>::max()));
        chunk.format = std::move(recording.format);
        chunk.compressedData = std::move(recording.data);
        record.chunk = chunk.bytes();
        return record;
    }
    if (node["sample"] || node["maxSamples"])
        fail(node["sample"] ? node["sample"] : node["maxSamples"],
             "only a GsmSampler takes a sample");

    record.chunk = defaultChunk(kind, node["kind"]);
    if (preset) preset->applyTo(record.chunk);
    const int paramCount = static_cast<int>((record.chunk.size() - 4) / 4);
    const auto table = deviceParams(kind);
    std::vector<std::string> names;
    for (const ParamInfo& info : table) names.emplace_back(info.name);
    if (const YAML::Node params = node["params"]) {
        if (!params.IsMap()) fail(params, "params must map parameter names to values");
        // Holds indexes rather than names, so a parameter given once by name and once as '#' with
        // its index is caught too.
        std::set<int> seen;
        for (auto it = params.begin(); it != params.end(); ++it) {
            const std::string paramName = name(it->first, "parameter name");
            int index = -1;
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == paramName) index = static_cast<int>(i);
            if (index < 0) {
                // "#7" addresses a parameter by index (for values beyond the table).
                const auto q =
                    paramName[0] == '#' ? parseQuantity(paramName.substr(1)) : std::nullopt;
                // Indexes are limited by the chunk, not by the table, so the write below stays
                // inside the chunk.
                if (q && q->exact && q->exact->den == 1 && q->suffix.empty() &&
                    q->exact->num >= 0 && q->exact->num < paramCount)
                    index = static_cast<int>(q->exact->num);
            }
            if (index < 0)
                fail(it->first, "unknown parameter '" + paramName + "' of " + kindName +
                                    suggestion(paramName, names) +
                                    (names.empty() ? std::string("; it has none")
                                                   : "; its parameters are " + joined(names)));
            if (!seen.insert(index).second)
                fail(it->first, "parameter '" + paramName + "' is given twice");
            const float value = paramValue(it->second, kind, index, paramName);
            std::memcpy(record.chunk.data() + 4 * index, &value, 4);
        }
    }
    for (int i = 0; i < paramCount; ++i) {
        float value;
        std::memcpy(&value, record.chunk.data() + 4 * i, 4);
        // Values given in params have been checked by paramValue(), so this scan is for devices
        // without them, whose values come from the defaults or a preset.
        if (!node["params"]) checkHazard(kind, i, value, at(node));
    }
    return record;
}

void Session::readReceive(const YAML::Node& node, int index, TrackRecord& track) {
    checkKeys(node, "a receive", {"from", "gain", "into", "late"});
    if (!node["from"]) fail(node, "a receive needs 'from', the name of its source track");
    const std::string source = name(node["from"], "receive source");
    const auto found = trackIndex.find(source);
    if (found == trackIndex.end())
        fail(node["from"], "receive from '" + source + "', which names no track" +
                               suggestion(source, trackNames));
    Receive r;
    r.sourceTrack = found->second;
    if (node["gain"]) r.volume = gain(node["gain"], "receive gain");
    if (const YAML::Node into = node["into"]) {
        // The target becomes the first of a pair of channels: 0 for the main pair, 2 for the
        // side-chain pair.
        const std::string text = scalar(into, "into");
        if (text == "main")
            r.destChannel = 0;
        else if (text == "sidechain")
            r.destChannel = 2;
        else if (text == "1")
            r.destChannel = 1;  // straddles the two pairs; kept for foreign blobs
        else
            fail(into, "into is 'main' or 'sidechain', not '" + text + "'");
    }
    bool acknowledged = false;
    if (const YAML::Node late = node["late"]) {
        const std::string text = scalar(late, "late");
        if (text != "true" && text != "false")
            fail(late, "late is true or false, not '" + text + "'");
        acknowledged = text == "true";
    }
    // A source at this track's own place or after it is heard a block late. 'late: true' says that
    // this is intended and drops the warning; the receive itself stays the same. In track 2,
    // receives from tracks 2 and 5 warn, and one from track 1 does not.
    if (r.sourceTrack >= index && !acknowledged)
        warn(at(node["from"]),
             "receive from '" + source + "', " +
                 (r.sourceTrack == index ? "this track itself" : "a later track") +
                 ": it is heard one block late");
    track.receives.push_back(r);
}

// Lays the patterns of the order list end to end and emits note events in time order, which
// readTrack() needs for its deltas. Time is kept as an exact fraction of beats, and just the
// single row is brought to a frame, so rounding does not add up over repeats. Columns keep their
// notes across pattern borders and rests until another note or an off, or until the list ends.
std::vector<TimedEvent> Session::readOrder(const YAML::Node& order, bool sampler, Rational& end) {
    if (!order.IsSequence()) fail(order, "order must be a list of pattern names");
    std::vector<TimedEvent> events;
    struct Held {
        int note;
        SourcePosition position;
    };
    // The note that each column holds, if there is one. The list grows to the widest row met and
    // does not shrink, so a column that a narrower pattern lacks goes on sounding.
    std::vector<std::optional<Held>> held;
    std::map<int, int> sounding;  // note -> columns holding it
    bool warnedOff = false;
    Rational position(0);
    for (const YAML::Node& entry : order) {
        const std::string text = trim(scalar(entry, "an order entry"));
        std::istringstream words(text);
        std::string first;
        words >> first;
        std::string rest;
        std::getline(words, rest);
        rest = trim(rest);
        if (first == "rest") {
            YAML::Node lengthNode(rest);
            Rational length;
            // The node made from the words has no place in the source, so beatsOf()'s error is
            // caught and replaced with one at the order entry.
            try {
                length = beatsOf(lengthNode, "rest length");
            } catch (const SourceError&) {
                fail(entry, "'" + text + "': a rest is 'rest 4' (beats) or 'rest 2 bars'");
            }
            if (length < Rational(0)) fail(entry, "'" + text + "' is negative");
            position = position + length;
            continue;
        }
        const auto found = patterns.find(first);
        if (found == patterns.end()) {
            std::vector<std::string> names;
            for (const auto& [n, p] : patterns) names.push_back(n);
            fail(entry, "order names pattern '" + first + "', which does not exist" +
                            suggestion(first, names));
        }
        long long repeat = 1;
        if (!rest.empty()) {
            const auto q = rest[0] == 'x' ? parseQuantity(rest.substr(1)) : std::nullopt;
            if (!q || !q->exact || q->exact->den != 1 || !q->suffix.empty() || q->exact->num < 1 ||
                q->exact->num > kMaxRepeat)
                fail(entry, "'" + text + "': repeat a pattern as 'name x4'");
            repeat = q->exact->num;
        }
        const Pattern& p = found->second;
        for (long long k = 0; k < repeat; ++k) {
            for (std::size_t r = 0; r < p.rows.size(); ++r) {
                const auto& row = p.rows[r];
                // With r counted from 0, row 3 of a pattern that starts at beat 8 with four rows
                // per beat falls on 8 + 3/4 = 8.75 beats.
                const std::int64_t frame = clock->frameAtBeat(
                    position + Rational(static_cast<std::int64_t>(r), p.rowsPerBeat));
                if (frame > kMaxFrame)
                    fail(entry, "'" + text + "' runs past frame " + std::to_string(kMaxFrame));
                if (held.size() < row.size()) held.resize(row.size());
                // Notes are ended over the whole row before new ones start. A column can so repeat
                // its own note, and a note can move to another column in the same row, without the
                // clash below; the off also precedes the on at the same frame.
                for (std::size_t c = 0; c < row.size(); ++c) {
                    const Cell& cell = row[c];
                    if (cell.kind == CellKind::Off && sampler && !warnedOff) {
                        warn(cell.position,
                             "note-off on a sampler track: a sampler plays its "
                             "recording to the end whatever the off");
                        warnedOff = true;
                    }
                    if (cell.kind == CellKind::Empty || !held[c]) continue;
                    events.push_back({frame, 1, held[c]->note, 0});
                    --sounding[held[c]->note];
                    held[c].reset();
                }
                for (std::size_t c = 0; c < row.size(); ++c) {
                    const Cell& cell = row[c];
                    if (cell.kind != CellKind::Note) continue;
                    // A note-off names just the note, so two columns holding the same one could
                    // not be ended apart. This refusal keeps the count per note at 0 or 1.
                    if (sounding[cell.note] > 0) {
                        SourcePosition other;
                        for (const auto& h : held)
                            if (h && h->note == cell.note) other = h->position;
                        fail(cell.position,
                             "note " + sourcevalues::noteName(cell.note) +
                                 " starts while the same note from " + other.toString() +
                                 " still sounds (order entry '" + text +
                                 "'); one note-off would end both, leaving one without its own "
                                 "off: end the first with 'off' or move one to another octave");
                    }
                    events.push_back({frame, 0, cell.note, cell.velocity});
                    ++sounding[cell.note];
                    held[c] = Held{cell.note, cell.position};
                }
            }
            position = position + Rational(static_cast<std::int64_t>(p.rows.size()), p.rowsPerBeat);
        }
    }
    end = position;
    const std::int64_t endFrame = clock->frameAtBeat(position);
    if (endFrame > kMaxFrame)
        fail(order, "the order list runs past frame " + std::to_string(kMaxFrame));
    // What still sounds is ended at the end of the list, which lies after its last row, so the
    // events stay in order.
    for (auto& h : held)
        if (h) events.push_back({endFrame, 1, h->note, 0});
    return events;
}

std::vector<TimedEvent> Session::readRawEvents(const YAML::Node& list) {
    if (list.IsScalar()) return readEventLines(list);
    if (!list.IsSequence())
        fail(list, "events must be a list of [frame, on|off, note, velocity], or lines of "
                   "'frame on|off note velocity'");
    std::vector<TimedEvent> events;
    std::int64_t previous = 0;
    for (const YAML::Node& e : list) {
        if (!e.IsSequence() || e.size() != 4)
            fail(e, "an event is [frame, on|off|type, note, velocity]");
        std::array<std::string, 4> fields;
        std::array<SourcePosition, 4> places;
        static const char* const kWhat[] = {"event frame", "event type", "event note", "velocity"};
        for (std::size_t i = 0; i < 4; ++i) {
            fields[i] = scalar(e[i], kWhat[i]);
            places[i] = at(e[i]);
        }
        events.push_back(rawEvent(fields, places, e.Tag() == "!raw", previous));
    }
    return events;
}

// Events as a block of lines, "frame on|off|type note velocity", a line starting "!raw" for
// notes and velocities up to 255. The dumper writes long event lists so: one YAML scalar holds
// them all, where a list would make five YAML nodes of every event.
std::vector<TimedEvent> Session::readEventLines(const YAML::Node& block) {
    std::vector<TimedEvent> events;
    std::int64_t previous = 0;
    const std::string& text = block.Scalar();
    events.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // A block scalar's lines start on the line after its '|'.
    // yaml-cpp marks a block scalar at its '|'; its lines start on the next line.
    const int firstLine = at(block).line + 1;
    std::size_t start = 0;
    for (int line = firstLine; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view content(text.data() + start, end - start);
        start = end + 1;
        // The content of a block scalar has its indentation taken off: find it in the source.
        int indent = 0;
        if (line >= 1 && static_cast<std::size_t>(line) <= lineCount()) {
            const std::string_view source = sourceLine(line - 1);
            indent = static_cast<int>(std::min(source.find_first_not_of(' '), source.size()));
        }
        std::array<std::string, 4> fields;
        std::array<SourcePosition, 4> places;
        bool raw = false;
        int count = 0;
        std::size_t at = 0;
        while (true) {
            at = content.find_first_not_of(" \t", at);
            if (at == std::string_view::npos || content[at] == '#') break;
            const std::size_t stop = std::min(content.find_first_of(" \t", at), content.size());
            const std::string_view word = content.substr(at, stop - at);
            // The offset counts from 0 in the text without its indentation: with four spaces taken
            // off, a word at offset 0 stands in column 5.
            const SourcePosition place{fileName, line, indent + static_cast<int>(at) + 1};
            // The marker is recognised just ahead of the first field and does not count as one of
            // the four.
            if (count == 0 && !raw && word == "!raw") {
                raw = true;
            } else if (count == 4) {
                fail(place, "an event line is 'frame on|off|type note velocity', with nothing more");
            } else {
                fields[count] = std::string(word);
                places[count] = place;
                ++count;
            }
            at = stop;
        }
        // Blank lines and lines with a comment alone are passed over; a lone !raw is an unfinished
        // event and fails below.
        if (count == 0 && !raw) continue;
        if (count != 4)
            fail(SourcePosition{fileName, line, indent + 1},
                 "an event line is 'frame on|off|type note velocity'");
        events.push_back(rawEvent(fields, places, raw, previous));
    }
    return events;
}

// Checks and converts one event for both list forms. previous holds the frame of the event before
// and moves on to this one; equal frames are allowed. The words on and off stand for types 0 and
// 1, and another type is given as a number.
TimedEvent Session::rawEvent(const std::array<std::string, 4>& fields,
                             const std::array<SourcePosition, 4>& places, bool raw,
                             std::int64_t& previous) const {
    TimedEvent t;
    t.frame = integerAt(fields[0], places[0], "event frame", 0, kMaxFrame);
    if (t.frame < previous) fail(places[0], "events must be in time order");
    previous = t.frame;
    const std::string& type = fields[1];
    if (type == "on")
        t.type = 0;
    else if (type == "off")
        t.type = 1;
    else
        t.type = static_cast<int>(integerAt(type, places[1], "event type", 0, kMaxByte));
    const bool note = t.type == 0 || t.type == 1;
    // Notes and velocities stop at 127 for note events unless raw is set, and at 255 otherwise.
    // 'on 200 100' fails without !raw, while type 2 takes 200 as it is.
    const int limit = note && !raw ? kMaxNote : kMaxByte;
    const std::string& noteText = fields[2];
    if (const auto name = sourcevalues::parseNoteName(noteText)) {
        if (*name < 0 || *name > limit)
            fail(places[2], "note " + noteText + " (" + std::to_string(*name) + ") is outside 0.." +
                                std::to_string(limit));
        t.note = *name;
    } else {
        t.note = static_cast<int>(integerAt(noteText, places[2], "note", 0, limit));
    }
    t.velocity = static_cast<int>(integerAt(fields[3], places[3], "velocity", 0, limit));
    return t;
}

// Adds one automation to the track. It looks the device up by name in devices and its chunk in
// track.devices under the same index, so both must be filled before this is called.
void Session::readAutomation(const YAML::Node& node, const std::vector<DeviceEntry>& devices,
                             TrackRecord& track) {
    checkKeys(node, "an automation", {"device", "param", "points"});
    if (!node["device"] || !node["param"] || !node["points"])
        fail(node, "an automation needs device, param and points");
    const std::string deviceName = name(node["device"], "automated device");
    int deviceIndex = -1;
    int matches = 0;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        names.push_back(devices[i].name);
        if (devices[i].name == deviceName) {
            if (deviceIndex < 0) deviceIndex = static_cast<int>(i);
            ++matches;
        }
    }
    if (deviceIndex < 0)
        fail(node["device"],
             "automation on device '" + deviceName + "', which this track does not have" +
                 suggestion(deviceName, names) +
                 (names.empty() ? "; it has no devices" : "; its devices are " + joined(names)));
    if (matches > 1)
        fail(node["device"], "the track has " + std::to_string(matches) + " devices named '" +
                                 deviceName + "'; give them distinct names");
    const DeviceId kind = devices[deviceIndex].kind;
    const DeviceRecord& record = track.devices[deviceIndex];
    // The chunk's last four bytes are its size, hence the subtraction; an empty chunk gives -1,
    // which the message below shows as 0.
    const int paramCount =
        kind == DeviceId::GsmSampler ? 0 : static_cast<int>(record.chunk.size() / 4) - 1;
    const auto table = deviceParams(kind);
    const std::string paramName = name(node["param"], "automated parameter");
    int paramIndex = -1;
    std::vector<std::string> paramNames;
    for (std::size_t i = 0; i < table.size(); ++i) {
        paramNames.emplace_back(table[i].name);
        if (table[i].name == paramName) paramIndex = static_cast<int>(i);
    }
    // Unlike in params, an index beyond the device's parameters is accepted here: it draws a
    // warning, which the tag !raw on the name turns off, and the points are stored.
    if (paramIndex < 0 && paramName[0] == '#') {
        const auto q = parseQuantity(paramName.substr(1));
        if (q && q->exact && q->exact->den == 1 && q->suffix.empty() && q->exact->num >= 0 &&
            q->exact->num <= std::numeric_limits<std::int32_t>::max())
            paramIndex = static_cast<int>(q->exact->num);
    }
    if (paramIndex < 0)
        fail(node["param"],
             "unknown parameter '" + paramName + "' of " + deviceKindName(static_cast<int>(kind)) +
                 suggestion(paramName, paramNames) +
                 (paramNames.empty() ? std::string("; it has none")
                                     : "; its parameters are " + joined(paramNames)));
    if (paramIndex >= paramCount && node["param"].Tag() != "!raw")
        warn(at(node["param"]), "parameter index " + std::to_string(paramIndex) +
                                    " is beyond the " + std::to_string(std::max(paramCount, 0)) +
                                    " parameters of " + deviceKindName(static_cast<int>(kind)) +
                                    "; the device ignores it");
    AutomationRecord a;
    a.deviceIndex = deviceIndex;
    a.paramIndex = paramIndex;
    const YAML::Node points = node["points"];
    if (!points.IsSequence() || points.size() == 0)
        fail(points, "points must be a non-empty list of [time, value]");
    for (const YAML::Node& p : points) {
        if (!p.IsSequence() || p.size() != 2) fail(p, "a point is [time, value]");
        AutomationPoint point;
        point.time = static_cast<int>(frameOf(p[0], "point time"));
        if (!a.points.empty() && point.time < a.points.back().time)
            fail(p[0], "automation points must be in time order");
        point.value = paramValue(p[1], kind, paramIndex, paramName);
        a.points.push_back(point);
    }
    track.automations.push_back(std::move(a));
}

// Reads the parts of a track in the order in which they depend on each other: devices first,
// because automation looks them up and a sampler among them changes the warnings of the order
// list. orderEnd receives the length of the order list in beats and stays as passed for raw events
// or none.
TrackRecord Session::readTrack(const YAML::Node& node, int index, Rational& orderEnd) {
    checkKeys(node, "a track",
              {"name", "volume", "devices", "receives", "order", "events", "automation"});
    TrackRecord track;
    if (node["volume"]) track.volume = gain(node["volume"], "track volume");
    std::vector<DeviceEntry> entries;
    if (const YAML::Node devices = node["devices"]) {
        if (!devices.IsSequence()) fail(devices, "devices must be a list");
        for (const YAML::Node& d : devices) track.devices.push_back(readDevice(d, entries));
    }
    if (const YAML::Node receives = node["receives"]) {
        if (!receives.IsSequence()) fail(receives, "receives must be a list");
        for (const YAML::Node& r : receives) readReceive(r, index, track);
    }
    if (node["order"] && node["events"])
        fail(node["events"], "a track has either an order list or raw events, not both");
    std::vector<TimedEvent> events;
    const bool sampler = std::any_of(entries.begin(), entries.end(), [](const DeviceEntry& e) {
        return e.kind == DeviceId::GsmSampler;
    });
    if (node["order"]) events = readOrder(node["order"], sampler, orderEnd);
    if (node["events"]) events = readRawEvents(node["events"]);
    std::int64_t previous = 0;
    track.events.reserve(events.size());
    for (const TimedEvent& e : events) {
        // Events carry the distance to the one before: frames 0, 100, 100 and 250 become 0, 100, 0
        // and 150.
        track.events.push_back({static_cast<int>(e.frame - previous), e.type, e.note, e.velocity});
        previous = e.frame;
    }
    // Applies just when the source gives a length. A note that starts at or after the end warns,
    // and so does a last event more than a second past it; with a length of 10 seconds, a note-off
    // at 10.5 passes and one at 11.5 does not.
    if (lengthSeconds && !events.empty()) {
        const double lastSecond = static_cast<double>(events.back().frame) / sampleRate;
        const bool heard = std::any_of(events.begin(), events.end(), [&](const TimedEvent& e) {
            return e.type == 0 && static_cast<double>(e.frame) / sampleRate >= *lengthSeconds;
        });
        if (heard || lastSecond > *lengthSeconds + 1.0)
            warn(at(node["order"] ? node["order"] : node["events"]),
                 "notes of this track lie beyond the song's length and are never heard");
    }
    if (const YAML::Node automation = node["automation"]) {
        if (!automation.IsSequence()) fail(automation, "automation must be a list");
        for (const YAML::Node& a : automation) readAutomation(a, entries, track);
    }
    return track;
}

// Parses the text and reads its sections in order of dependence: presets before devices ask for
// them, the song settings before patterns and tracks, and the tracks' names before their contents.
SongData Session::compile(const std::string& text) {
    YAML::Node root;
    try {
        // Read in place: YAML::Load of a string would first copy the whole source.
        TextBuffer buffer(text);
        std::istream in(&buffer);
        root = YAML::Load(in);
    } catch (const YAML::DeepRecursion& e) {
        // DeepRecursion derives from ParserException, so this handler has to stand before the
        // general one.
        throw SourceError({fileName, e.mark.line + 1, e.mark.column + 1},
                          "lists and maps nest too deeply here (" + std::to_string(e.depth()) +
                              " levels; a song source needs a handful)");
    } catch (const YAML::ParserException& e) {
        throw YamlSyntaxError::translate(e, text, fileName);
    }
    if (!root.IsMap())
        fail(SourcePosition{fileName, 1, 1},
             "a song source is a map with song, patterns and tracks");
    checkKeys(root, "the song source", {"song", "presets", "patterns", "tracks"});
    if (const YAML::Node file = root["presets"]) {  // relative to the source's folder
        const std::string path = (std::filesystem::path(baseDir) / name(file, "presets")).string();
        presets.addFile(path, at(file), diagnostics);
        inputs.push_back(path);  // a rebuild or --watch follows edits of it
    }
    if (!root["song"]) fail(SourcePosition{fileName, 1, 1}, "the source has no 'song' section");
    readSong(root["song"]);
    if (root["patterns"]) readPatterns(root["patterns"]);
    const YAML::Node tracks = root["tracks"];
    if (!tracks || !tracks.IsSequence() || tracks.size() == 0)
        fail(tracks ? tracks : root,
             "the song needs a list of tracks (the last one is the master)");
    if (tracks.size() > static_cast<std::size_t>(kMaxTracks))
        fail(tracks, "more than " + std::to_string(kMaxTracks) + " tracks");
    // Names are collected for the whole list first, so that receives in an early track can point
    // to a later one. A track without a name is called track0, track1 and so on by its place, and
    // that name can clash with a written one.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const YAML::Node t = tracks[i];
        if (!t.IsMap()) fail(t, "a track is a map with a name, devices, receives, ...");
        const std::string trackName =
            t["name"] ? name(t["name"], "track name") : "track" + std::to_string(i);
        if (!trackIndex.emplace(trackName, static_cast<int>(i)).second)
            fail(t["name"] ? t["name"] : t, "a second track named '" + trackName + "'");
        trackNames.push_back(trackName);
    }

    SongData song;
    song.tempo = tempo;
    song.sampleRate = sampleRate;
    Rational longestOrder(0);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        Rational orderEnd(0);
        song.tracks.push_back(readTrack(tracks[i], static_cast<int>(i), orderEnd));
        longestOrder = std::max(longestOrder, orderEnd);
    }
    // Without a written length the song lasts as long as its longest order list: lists of 64 and
    // 48 beats at 120 bpm give 32 seconds. Raw events do not count, so a song made of them alone
    // needs a length.
    if (!lengthSeconds) {
        if (longestOrder <= Rational(0))
            fail(root["song"],
                 "the song needs a length (e.g. 'length: 32 bars'); no order list "
                 "gives one");
        lengthSeconds = clock->secondsAtBeat(longestOrder);
    }
    song.length = *lengthSeconds;
    return song;
}

}  // namespace

// Compiles the text and checks the result. The lists of inputs and names start empty, so nothing
// of an earlier compilation is left in them; inputs is filled while the session runs, names just
// after it succeeds.
SongData SongCompiler::compileText(const std::string& text, const std::string& fileName,
                                   const std::string& baseDir) {
    inputs.clear();
    names.clear();
    Session session(diagnostics, fileName, baseDir, text, inputs);
    SongData song = session.compile(text);
    names = session.names();
    bar = session.barBeats();
    // The blob is written for the check alone: a song that the loader would refuse becomes an
    // error at the file as a whole. The caller gets the SongData.
    const std::vector<std::uint8_t> blob = BlobWriter::write(song);
    try {
        validateBlob(blob);
    } catch (const SongFormatError& e) {
        throw SourceError({fileName, 0, 0},
                          std::string("the compiled blob fails the loader's checks: ") + e.what());
    }
    return song;
}

SongData SongCompiler::compileFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SourceError({path, 0, 0}, "cannot open the file");
    std::ostringstream text;
    text << in.rdbuf();
    // A bare file name has no folder part, so '.' is used as the base for relative paths.
    const std::string baseDir = std::filesystem::path(path).parent_path().string();
    SongData song = compileText(text.str(), path, baseDir.empty() ? "." : baseDir);
    // The source goes to the front after the call, because compileText() clears the list.
    inputs.insert(inputs.begin(), path);
    return song;
}
