/*
 * Turns a song held in memory into YAML source text that compiles back to the same binary blob.
 * render writes the text: it first tries to fit the notes of a track to a row grid, cuts that grid
 * into bar-long patterns with an order list, and then prints tracks, devices and automation. dump
 * drives it: it compiles the rendered text, compares the resulting bytes with those of the song,
 * and switches tracks whose events came out differently to a plain event list before trying again.
 * The two share the list of WAV files already written, which dump clears first, so repeated
 * renders write a sample once. Many formatters here work by trial, keeping a short form when
 * converting it back gives exactly the stored value.
 */
#include "tools/SongDumper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "devices/ChunkError.h"
#include "devices/DeviceFactory.h"
#include "devices/instruments/SamplerChunk.h"
#include "engine/BlobWriter.h"
#include "engine/Event.h"
#include "engine/Receive.h"
#include "tools/Diagnostics.h"
#include "tools/ParamValue.h"
#include "tools/SamplerRecording.h"
#include "tools/SongClock.h"
#include "tools/SongCompiler.h"
#include "tools/SourceFormat.h"
#include "tools/SourceValues.h"

namespace {

using sourcevalues::formatDouble;
using sourcevalues::formatFloat;
using sourcevalues::noteName;
// The words and defaults shared with the compiler.
using namespace sourceformat;

// Must stay in ascending order: the searches below stop at the first entry that fits, which makes
// it the coarsest grid. Every entry divides 192, so the last one covers any position the others
// can express.
constexpr int kRowsPerBeatCandidates[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 192};
constexpr int kNoteOff = static_cast<int>(EventType::NoteOff);

// The last track is the master, so a song of three tracks has track0, track1 and master. Patterns,
// receives and the track list all take their names from here and have to agree. A song with a
// single track has just a master.
std::string trackName(const SongData& song, std::size_t index) {
    return index + 1 == song.tracks.size() ? "master" : "track" + std::to_string(index);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // High four bits first, two digits a byte, so the byte 58 becomes 3a.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// A gain as dB where a short text reproduces the float, else linear; the shorter wins.
std::string formatGain(float gain) {
    const std::string linear = formatFloat(gain);
    // The logarithm needs a positive finite gain. Writing the test as a negation also sends NaN
    // down the linear path, because any comparison with NaN is false.
    if (!(gain > 0.0f) || !std::isfinite(gain)) return linear;
    const double db = 20.0 * std::log10(static_cast<double>(gain));
    // A candidate text counts only if turning it back into a float gives the identical gain. The
    // float nearest to 10^(6/20), about 1.9953, can thus be written as 6 dB, while rounding that
    // misses by one float step is refused.
    const auto text = sourcevalues::shortestAccepted(db, 9, [gain](double parsed) {
        return static_cast<float>(std::pow(10.0, parsed / 20.0)) == gain;
    });
    // The lengths are compared without the dB suffix, and a tie goes to decibels.
    if (text && text->size() <= linear.size()) return *text + " dB";
    return linear;
}

// A frame as a beat position when a small row grid reproduces it, else in frames.
std::string formatTime(const SongClock& clock, std::int64_t frame) {
    // At tempo 120 and 44100 frames a second, frame 11025 is half a beat. With q = 1 the half
    // rounds to the even 0, which is frame 0 and not a match; with q = 2 it gives p = 1, so the
    // position is 1/2.
    for (int q : kRowsPerBeatCandidates) {
        // The product of frame, grid and tempo is taken in 128 bits so that a large frame number
        // cannot overflow before the division. The rounded p is just a guess, which the next test
        // has to confirm.
        const std::int64_t p = divideRoundEven(static_cast<__int128>(frame) * q * clock.tempo,
                                               static_cast<__int128>(60) * clock.sampleRate);
        const Rational beats(p, q);
        if (clock.frameAtBeat(beats) == frame) return beats.toString();
    }
    return std::to_string(frame) + " frames";
}

// Does the same search as formatTime, but on seconds held as a double and with exact equality, so
// a length that is merely close to a beat position is printed in seconds.
std::string formatLength(const SongClock& clock, double length) {
    const double beats = length * clock.tempo / 60.0;
    for (int q : kRowsPerBeatCandidates) {
        const double scaled = std::nearbyint(beats * q);
        // Keeps the cast to a 64-bit integer in range and stays where doubles still hold whole
        // numbers exactly. Breaking is enough because later candidates only make the scaled value
        // larger.
        if (std::fabs(scaled) > 1e15) break;
        const Rational r(static_cast<std::int64_t>(scaled), q);
        if (clock.secondsAtBeat(r) == length) return r.toString() + " beats";
    }
    return formatDouble(length) + " s";
}

std::string scalarValue(const FormattedParam& value) {
    return value.raw ? std::string(kRawTag) + " " + value.text : value.text;
}

// Device names for automation: the kind, numbered where a kind repeats in the track.
std::vector<std::string> deviceNames(const TrackRecord& track) {
    std::vector<std::string> names;
    std::map<int, int> total, seen;
    // Totals are needed before naming starts, since the first device of a kind gets a number only
    // if another follows. Two devices of one kind end in 1 and 2, while a lone one keeps the bare
    // kind name.
    for (const DeviceRecord& d : track.devices) ++total[d.type];
    for (const DeviceRecord& d : track.devices) {
        std::string name = deviceKindName(d.type);
        if (total[d.type] > 1) name += std::to_string(++seen[d.type]);
        names.push_back(name);
    }
    return names;
}

// Note and velocity have a meaning only when the kind is Note; Empty and Off cells leave them at
// zero.
struct Cell {
    CellKind kind = CellKind::Empty;
    int note = 0;
    int velocity = 0;
};

struct PatternText {
    std::string name;
    std::string body;  // the YAML value, ready to print after "name:"
};

// Notes of one track as a grid of rows and columns, or nullopt when the events do not fit one.
struct Grid {
    int rowsPerBeat = 0;
    // Rows may differ in length, because cells are added only as far right as a row needs. Readers
    // must treat a missing cell as Empty; columns holds the width of the longest row.
    std::vector<std::vector<Cell>> rows;  // [row][column]
    int columns = 0;
};

// Needs at least one event, as the last row number sets the grid size; render skips tracks without
// events. A nullopt is no error: render then prints the track as an event list.
std::optional<Grid> reconstructGrid(const TrackRecord& track, const SongClock& clock) {
    for (const Event& e : track.events) {
        if (!sourceformat::isNoteEvent(e.type)) return std::nullopt;
        if (e.note > kHighestNote || e.velocity > kHighestNote) return std::nullopt;
        // An off mark in a grid has no place for a velocity, so a release that carries one cannot
        // be kept.
        if (e.type == kNoteOff && e.velocity != 0) return std::nullopt;
    }
    std::vector<std::int64_t> frames;
    std::int64_t t = 0;
    // Deltas become absolute frames by a running sum, so deltas 0, 100, 50 give frames 0, 100,
    // 150.
    for (const Event& e : track.events) frames.push_back(t += e.delta);

    std::vector<std::int64_t> rows(frames.size());
    int chosen = 0;
    // One grid has to hit every event frame exactly. At tempo 120 and 44100 frames a second,
    // events at 0, 11025 and 22050 fail with one row a beat and fit with two, as rows 0, 1 and 2.
    for (int q : kRowsPerBeatCandidates) {
        bool fits = true;
        for (std::size_t i = 0; i < frames.size() && fits; ++i) {
            rows[i] = divideRoundEven(static_cast<__int128>(frames[i]) * q * clock.tempo,
                                      static_cast<__int128>(60) * clock.sampleRate);
            fits = clock.frameAtBeat(Rational(rows[i], q)) == frames[i];
        }
        if (fits) {
            chosen = q;
            break;
        }
    }
    if (chosen == 0) return std::nullopt;
    Grid grid;
    grid.rowsPerBeat = chosen;
    grid.rows.resize(static_cast<std::size_t>(rows.back()) + 1);

    // Holds the note sounding in each column, or nothing when the column is free. It lives across
    // rows, since a release has to land in the column where its note began.
    std::vector<std::optional<int>> held;
    std::size_t i = 0;
    bool lastGroupReleasesAll = false;
    // Takes all events of one row per pass. The inner loop moves i on, so the next pass starts at
    // the first event of a later row.
    while (i < frames.size()) {
        const std::int64_t row = rows[i];
        std::vector<Cell>& cells = grid.rows[static_cast<std::size_t>(row)];
        int lastColumn = -1;
        bool onsStarted = false;
        bool onlyOffs = true;
        for (; i < frames.size() && rows[i] == row; ++i) {
            const Event& e = track.events[i];
            if (e.type == kNoteOff) {
                // Within a row the grid model is releases first, then new notes, both from left to
                // right. Event order is part of the blob, so any other order gives up the grid.
                if (onsStarted) return std::nullopt;
                int column = -1;
                for (std::size_t c = 0; c < held.size(); ++c)
                    if (held[c] && *held[c] == e.note) column = static_cast<int>(c);
                // Catches two cases at once: a release with no sounding note leaves column at -1,
                // which is never above lastColumn, and a release out of column order falls at or
                // below it. It must come before held is indexed.
                if (column <= lastColumn) return std::nullopt;
                lastColumn = column;
                held[column].reset();
                if (cells.size() <= static_cast<std::size_t>(column)) cells.resize(column + 1);
                cells[column] = {CellKind::Off, 0, 0};
            } else {
                onlyOffs = false;
                // New notes begin their own left-to-right scan, so they may reuse columns that
                // releases in this row have just freed.
                if (!onsStarted) lastColumn = -1;
                onsStarted = true;
                // A second start of a note that is still sounding is refused, because its later
                // release could belong to either column.
                for (const auto& h : held)
                    if (h && *h == e.note) return std::nullopt;
                std::size_t column = static_cast<std::size_t>(lastColumn + 1);
                // Finds the next free column to the right of the last note placed in this row,
                // adding a column if all are taken. If column 0 releases one note and starts
                // another in the same row, the note overwrites the Off cell there.
                while (column < held.size() &&
                       (held[column] ||
                        (column < cells.size() && cells[column].kind == CellKind::Note)))
                    ++column;
                if (column >= held.size()) held.resize(column + 1);
                if (cells.size() <= column) cells.resize(column + 1);
                cells[column] = {CellKind::Note, e.note, e.velocity};
                held[column] = e.note;
                lastColumn = static_cast<int>(column);
            }
        }
        lastGroupReleasesAll = onlyOffs;
    }
    const bool anyHeld =
        std::any_of(held.begin(), held.end(), [](const auto& h) { return h.has_value(); });
    // A note that is never released cannot be shown, because the end of the order list would end
    // it.
    if (anyHeld) return std::nullopt;
    // Offs that end every note in the last row are implied by the end of the order list.
    if (lastGroupReleasesAll && grid.rows.size() > 1) grid.rows.pop_back();
    for (const auto& r : grid.rows)
        grid.columns = std::max(grid.columns, static_cast<int>(r.size()));
    return grid;
}

// The velocity is added only where it differs from the one given for the whole pattern: in a
// pattern at 100, a note at 90 gets the suffix @90.
std::string cellText(const Cell& cell, int velocity) {
    if (cell.kind != CellKind::Note) return std::string(sourceformat::markerWord(cell.kind));
    return noteName(cell.note) +
           (cell.velocity == velocity ? "" : "@" + std::to_string(cell.velocity));
}

// The pattern value for rows [begin, end) of the grid.
std::string patternBody(const Grid& grid, std::size_t begin, std::size_t end, int songRowsPerBeat,
                        const std::string& indent) {
    // The most frequent velocity becomes that of the pattern, which leaves the fewest cells with a
    // suffix. On a tie the default wins if it is among the leaders, otherwise the lowest, since
    // the map runs upwards. Without notes the default stays.
    std::map<int, int> velocities;
    for (std::size_t r = begin; r < end; ++r)
        for (const Cell& c : grid.rows[r])
            if (c.kind == CellKind::Note) ++velocities[c.velocity];
    int velocity = kDefaultVelocity;
    int best = 0;
    for (const auto& [v, count] : velocities)
        if (count > best || (count == best && v == kDefaultVelocity)) {
            best = count;
            velocity = v;
        }
    std::vector<std::vector<std::string>> texts;
    std::vector<std::size_t> widths(static_cast<std::size_t>(grid.columns), 3);
    for (std::size_t r = begin; r < end; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < grid.columns; ++c) {
            // Short rows are filled up with Empty cells so that every printed row has the same
            // number of columns.
            const Cell cell =
                static_cast<std::size_t>(c) < grid.rows[r].size() ? grid.rows[r][c] : Cell{};
            row.push_back(cellText(cell, velocity));
            widths[c] = std::max(widths[c], row.back().size());
        }
        texts.push_back(row);
    }
    // If velocity and rate both match what the song already implies, the value is a bare text
    // block. Otherwise it becomes a mapping, and the rows move two spaces deeper to sit under
    // their own key.
    const bool map = velocity != kDefaultVelocity || grid.rowsPerBeat != songRowsPerBeat;
    const std::string rowIndent = map ? indent + "  " : indent;
    std::string out;
    if (map) {
        out += "\n";
        if (grid.rowsPerBeat != songRowsPerBeat)
            out += indent + "rowsPerBeat: " + std::to_string(grid.rowsPerBeat) + "\n";
        if (velocity != kDefaultVelocity)
            out += indent + "velocity: " + std::to_string(velocity) + "\n";
        out += indent + "rows: |\n";
    } else {
        out += " |\n";
    }
    for (const auto& row : texts) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads to the column width plus one space; the last column gets none, so lines do not
            // end in blanks.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 1, ' ');
        }
        out += rowIndent + line + "\n";
    }
    return out;
}

// Whether every value of a parameter chunk is a finite number. A source value is always finite:
// a chunk from elsewhere holding infinities or NaNs is written byte for byte instead.
bool allFinite(const std::vector<std::uint8_t>& chunk) {
    // The loop stops before the last four bytes, so a 12-byte chunk has two values checked. render
    // compares those final bytes with the defaults on its own.
    for (std::size_t i = 0; 4 * i + 4 < chunk.size(); ++i) {
        float value;
        std::memcpy(&value, chunk.data() + 4 * i, sizeof value);
        if (!std::isfinite(value)) return false;
    }
    return true;
}

}  // namespace

// rawEvents needs one entry per track; true forces an event list. Besides returning text, this
// writes sample WAV files into sourceDir, which the compile in dump is given as its directory.
std::string SongDumper::render(const SongData& song, const std::string& origin,
                               const std::vector<bool>& rawEvents) {
    const SongClock clock(song.tempo, song.sampleRate);
    std::ostringstream out;
    out << "# Song source written by songc dump from " << origin << ".\n";
    out << "# Compile it back with: songc build <this file> -o song.bin\n\n";

    // Patterns first, since tracks name them.
    std::vector<std::optional<Grid>> grids(song.tracks.size());
    std::map<int, int> gridRates;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        if (song.tracks[t].events.empty() || rawEvents[t]) continue;
        grids[t] = reconstructGrid(song.tracks[t], clock);
        if (grids[t]) ++gridRates[grids[t]->rowsPerBeat];
    }
    int rowsPerBeat = kDefaultRowsPerBeat;
    int best = 0;
    // The rate used by most tracks becomes that of the song, the lowest on a tie. Patterns with
    // another rate state their own.
    for (const auto& [rate, count] : gridRates)
        if (count > best) best = count, rowsPerBeat = rate;

    out << "song:\n";
    out << "  tempo: " << song.tempo << "\n";
    out << "  sampleRate: " << song.sampleRate << "\n";
    out << "  length: " << formatLength(clock, song.length) << "\n";
    out << "  rowsPerBeat: " << rowsPerBeat << "\n";
    out << "  beatsPerBar: " << kDefaultBeatsPerBar << "\n";

    std::vector<std::vector<std::string>> orders(song.tracks.size());
    std::ostringstream patterns;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        if (!grids[t]) continue;
        const Grid& grid = *grids[t];
        // Patterns are cut at bar lines. With 4 rows a beat and a 4-beat bar, 40 rows become
        // pieces of 16, 16 and 8.
        const std::size_t barRows = static_cast<std::size_t>(grid.rowsPerBeat) * kDefaultBeatsPerBar;
        // Bars whose text is identical share one pattern, and its number is the count of distinct
        // bodies so far.
        std::map<std::string, std::string> named;  // body -> name
        std::vector<std::string>& order = orders[t];
        std::string previous;
        int repeat = 0;
        Rational restBeats(0);
        // Writes out whatever is pending, either a run of one pattern or a rest. The loop below
        // flushes one kind before it starts the other, so the order of the list is kept.
        const auto flush = [&]() {
            if (repeat > 0)
                order.push_back(previous +
                                (repeat > 1 ? " " + std::string(1, kRepeatPrefix) + std::to_string(repeat)
                                            : ""));
            repeat = 0;
            if (restBeats > Rational(0)) order.push_back(std::string(kRestWord) + " " + restBeats.toString());
            restBeats = Rational(0);
        };
        for (std::size_t begin = 0; begin < grid.rows.size(); begin += barRows) {
            const std::size_t end = std::min(begin + barRows, grid.rows.size());
            bool empty = true;
            for (std::size_t r = begin; r < end && empty; ++r)
                for (const Cell& c : grid.rows[r]) empty = empty && c.kind == CellKind::Empty;
            if (empty) {
                if (repeat > 0) flush();
                // Silent bars add up into one rest: two of 16 rows at 4 rows a beat become 8
                // beats.
                restBeats =
                    restBeats + Rational(static_cast<std::int64_t>(end - begin), grid.rowsPerBeat);
                continue;
            }
            if (restBeats > Rational(0)) flush();
            const std::string body = patternBody(grid, begin, end, rowsPerBeat, "    ");
            auto found = named.find(body);
            if (found == named.end()) {
                const std::string name =
                    trackName(song, t) + "-" + std::to_string(named.size() + 1);
                found = named.emplace(body, name).first;
                patterns << "  " << name << ":" << body;
            }
            // A run goes on only while the same name comes again; a different one closes it first.
            if (repeat > 0 && previous != found->second) flush();
            previous = found->second;
            ++repeat;
        }
        // The last run or rest has nothing after it to trigger a flush.
        flush();
    }
    if (!patterns.str().empty()) out << "\npatterns:\n" << patterns.str();

    out << "\ntracks:\n";
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const TrackRecord& track = song.tracks[t];
        out << "  - name: " << trackName(song, t) << "\n";
        if (track.volume != 1.0f) out << "    volume: " << formatGain(track.volume) << "\n";
        if (!track.receives.empty()) {
            out << "    receives:\n";
            for (const Receive& r : track.receives) {
                out << "      - {from: "
                    << trackName(song, static_cast<std::size_t>(r.sourceTrack));
                if (r.volume != 1.0f) out << ", gain: " << formatGain(r.volume);
                if (r.destChannel != static_cast<int>(ReceiveChannel::Main))
                    out << ", into: " << sourceformat::channelWord(r.destChannel);
                // Marks a receive whose source is this track or one further down the list.
                if (static_cast<std::size_t>(r.sourceTrack) >= t) out << ", late: true";
                out << "}\n";
            }
        }
        const std::vector<std::string> names = deviceNames(track);
        if (!track.devices.empty()) out << "    devices:\n";
        for (std::size_t d = 0; d < track.devices.size(); ++d) {
            const DeviceRecord& record = track.devices[d];
            const auto kind = static_cast<DeviceId>(record.type);
            out << "      - kind: " << deviceKindName(record.type) << "\n";
            if (names[d] != deviceKindName(record.type))
                out << "        name: " << names[d] << "\n";
            if (kind == DeviceId::GsmSampler && !record.chunk.empty()) {
                std::optional<SamplerChunk> chunk;
                try {
                    chunk = SamplerChunk::parse(record.chunk.data(),
                                                static_cast<int>(record.chunk.size()));
                } catch (const ChunkError&) {
                }
                // The sample form is used only if the parsed fields give back the very same bytes.
                // A chunk that fails to parse or differs goes on to the parameter or hex form
                // below.
                if (chunk && chunk->bytes() == record.chunk) {
                    SamplerRecording recording;
                    recording.format = chunk->format;
                    recording.data = chunk->compressedData;
                    const std::string file =
                        samplePrefix + "-" + std::to_string(t) + "-" + std::to_string(d) + ".wav";
                    const std::string path = (std::filesystem::path(sourceDir) / file).string();
                    // dump may render the same song up to three times. The path depends on track
                    // and device index alone, so the first file written serves the later renders
                    // too.
                    if (std::find(written.begin(), written.end(), path) == written.end()) {
                        recording.writeWav(path);
                        written.push_back(path);
                    }
                    out << "        sample: " << file << "\n";
                    if (chunk->maxSamples != recording.sampleCount())
                        out << "        maxSamples: " << chunk->maxSamples << "\n";
                    continue;
                }
            }
            if (kind == DeviceId::GsmSampler && record.chunk.empty()) continue;
            const auto defaults = sourceformat::defaultChunk(kind, song.sampleRate, song.tempo);
            // Parameters can describe a chunk only if it has the default layout, ends in the same
            // four bytes and holds finite values. Otherwise it goes out whole as hex. The size
            // test must come first, since the comparison after it reads both buffers at the same
            // offset.
            if (!defaults || defaults->size() != record.chunk.size() ||
                std::memcmp(defaults->data() + defaults->size() - 4,
                            record.chunk.data() + record.chunk.size() - 4, 4) != 0 ||
                !allFinite(record.chunk)) {
                out << "        chunk: \"" << hex(record.chunk) << "\"\n";
                continue;
            }
            const auto table = deviceParams(kind);
            bool header = false;
            for (std::size_t i = 0; 4 * i + 4 < record.chunk.size(); ++i) {
                // Values equal to the default are left out. Comparing bytes rather than floats
                // keeps 0.0 and -0.0 apart, which matters because the blob has to match exactly.
                if (std::memcmp(record.chunk.data() + 4 * i, defaults->data() + 4 * i, 4) == 0)
                    continue;
                float value;
                std::memcpy(&value, record.chunk.data() + 4 * i, 4);
                if (!header) out << "        params:\n";
                header = true;
                // Values past the end of the name table are still written, under their index, so
                // none is lost.
                if (i < table.size())
                    out << "          " << table[i].name << ": "
                        << scalarValue(formatParamValue(table[i], value)) << "\n";
                else
                    out << "          \"" << kParamIndexPrefix << i << "\": " << scalarValue(formatNormalised(value))
                        << "\n";
            }
        }
        if (!track.events.empty()) {
            if (!rawEvents[t] && grids[t]) {
                out << "    order: [";
                for (std::size_t k = 0; k < orders[t].size(); ++k)
                    out << (k ? ", " : "") << orders[t][k];
                out << "]\n";
            } else {
                // One event a line in a single block: a list would cost the compiler five
                // YAML nodes an event when the dump is compiled back.
                out << "    events: |  # frame, type, note, velocity\n";
                std::int64_t frame = 0;
                for (const Event& e : track.events) {
                    frame += e.delta;
                    const bool noteEvent = sourceformat::isNoteEvent(e.type);
                    // Notes or velocities above the highest allowed value carry the raw tag, and
                    // such a note is printed as a number because it has no name.
                    const bool raw = noteEvent && (e.note > kHighestNote || e.velocity > kHighestNote);
                    out << "      " << (raw ? std::string(kRawTag) + " " : "") << frame << " "
                        << sourceformat::eventTypeWord(e.type)
                        << " "
                        << (noteEvent && e.note <= kHighestNote ? noteName(e.note)
                                                            : std::to_string(e.note))
                        << " " << e.velocity << "\n";
                }
            }
        }
        if (!track.automations.empty()) {
            out << "    automation:\n";
            for (const AutomationRecord& a : track.automations) {
                const DeviceRecord& record = track.devices[a.deviceIndex];
                const auto table = deviceParams(static_cast<DeviceId>(record.type));
                // The sign is tested before the cast, as a negative index would turn into a huge
                // unsigned one. An index outside the table is printed as a number with the raw
                // tag.
                const bool named =
                    a.paramIndex >= 0 && static_cast<std::size_t>(a.paramIndex) < table.size();
                out << "      - device: " << names[a.deviceIndex] << "\n";
                if (named)
                    out << "        param: " << table[a.paramIndex].name << "\n";
                else
                    out << "        param: " << kRawTag << " \"" << kParamIndexPrefix
                        << a.paramIndex << "\"\n";
                out << "        points: [";
                for (std::size_t p = 0; p < a.points.size(); ++p) {
                    const AutomationPoint& point = a.points[p];
                    const FormattedParam value =
                        named ? formatParamValue(table[a.paramIndex], point.value)
                              : formatNormalised(point.value);
                    out << (p ? ", " : "") << "[" << formatTime(clock, point.time) << ", "
                        << scalarValue(value) << "]";
                }
                out << "]\n";
            }
        }
    }
    return out.str();
}

std::string SongDumper::dump(const SongData& song, const std::string& origin) {
    // Forgets files from an earlier dump, so that this song writes its own samples even where the
    // paths are the same.
    written.clear();
    std::vector<bool> rawEvents(song.tracks.size(), false);
    // The yardstick for every attempt: two songs count as equal when their blobs are the same
    // bytes.
    const std::vector<std::uint8_t> expected = BlobWriter::write(song);
    // Patterns are a reconstruction: compile the text back and fall back to raw events for any
    // track whose notes come out differently.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string text = render(song, origin, rawEvents);
        Diagnostics quiet;
        SongCompiler compiler(quiet);
        SongData back;
        try {
            back = compiler.compileText(text, "(dump)", sourceDir);
        } catch (const std::exception& e) {
            if (attempt == 1)
                throw std::runtime_error(std::string("dump does not compile back: ") + e.what());
            // A failed compile does not tell which track is to blame, so all of them switch to
            // event lists for the second attempt. If that fails too, the error goes to the caller.
            std::fill(rawEvents.begin(), rawEvents.end(), true);
            continue;
        }
        if (BlobWriter::write(back) == expected) return text;
        bool changed = false;
        for (std::size_t t = 0; t < song.tracks.size() && t < back.tracks.size(); ++t) {
            const auto& a = song.tracks[t].events;
            const auto& b = back.tracks[t].events;
            const bool same =
                a.size() == b.size() &&
                std::equal(a.begin(), a.end(), b.begin(), [](const Event& x, const Event& y) {
                    return x.delta == y.delta && x.type == y.type && x.note == y.note &&
                           x.velocity == y.velocity;
                });
            // Only tracks whose events differ lose their patterns; the others keep the more
            // readable form.
            if (!same && !rawEvents[t]) rawEvents[t] = changed = true;
        }
        if (!changed && attempt == 1) break;
    }
    // Needed because the second attempt may itself have switched tracks, and that text has not
    // been compiled yet. It gets the same byte check, and a mismatch here throws instead of
    // returning text that would build a different song.
    const std::string text = render(song, origin, rawEvents);
    Diagnostics quiet;
    SongCompiler compiler(quiet);
    if (BlobWriter::write(compiler.compileText(text, "(dump)", sourceDir)) != expected)
        throw std::runtime_error("dump cannot reproduce the blob byte for byte");
    return text;
}
