/*
 * Writes note events back as pattern text and order lists. reconstructGrid lays a track's events
 * out as rows and columns of cells; the constructor cuts each grid into bars, prints each distinct
 * bar once and lists the bars with their repeats, transpositions and rests. All grids are built
 * before any bar is printed, because a pattern states its rowsPerBeat only where it differs from
 * the song's, which is chosen from all the grids. Tracks that are raw, have no events or fit no
 * grid keep an empty order list.
 */
#include "songc/dump/PatternWriter.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "devices/DeviceId.h"
#include "songc/dump/GridFitter.h"
#include "songc/format/Rational.h"
#include "songc/format/SourceFormat.h"
#include "songc/format/SourceValues.h"

namespace {

using sourcevalues::noteName;
// The words and defaults shared with the compiler.
using namespace sourceformat;

constexpr int kNoteOff = static_cast<int>(EventType::NoteOff);

// note and velocity count only in a Note cell.
struct Cell {
    CellKind kind = CellKind::Empty;
    int note = 0;
    int velocity = 0;
};

// Notes of one track as a grid of rows and columns, or nullopt when the events do not fit one.
struct Grid {
    int rowsPerBeat = 0;
    // Rows may differ in length: cells past a row's end are empty, and columns is the length of
    // the longest.
    std::vector<std::vector<Cell>> rows;  // [row][column]
    int columns = 0;
};

// Needs at least one event, since the last row is read unchecked; the constructor skips tracks
// without any. Whatever the cells could not express exactly is refused, not approximated.
std::optional<Grid> reconstructGrid(const TrackRecord& track, const SongClock& clock) {
    for (const Event& e : track.events) {
        if (!sourceformat::isNoteEvent(e.type)) return std::nullopt;
        if (e.note > kHighestNote || e.velocity > kHighestNote) return std::nullopt;
        // An Off cell has no room for a release velocity, so one other than 0 would be lost.
        if (e.type == kNoteOff && e.velocity != 0) return std::nullopt;
    }
    std::vector<std::int64_t> frames;
    std::int64_t t = 0;
    // Deltas are summed into absolute frames, one per event, so that frames, rows and events share
    // an index.
    for (const Event& e : track.events) frames.push_back(t += e.delta);

    const std::optional<GridFitter::Fit> fit = GridFitter::fitFrames(clock, frames);
    if (!fit) return std::nullopt;
    const std::vector<std::int64_t>& rows = fit->rows;
    Grid grid;
    grid.rowsPerBeat = fit->rowsPerBeat;
    grid.rows.resize(static_cast<std::size_t>(rows.back()) + 1);

    // The pitch sounding in each column, carried from row to row; it grows as more notes overlap.
    std::vector<std::optional<int>> held;
    std::size_t i = 0;
    bool lastGroupReleasesAll = false;
    while (i < frames.size()) {
        const std::int64_t row = rows[i];
        std::vector<Cell>& cells = grid.rows[static_cast<std::size_t>(row)];
        int lastColumn = -1;
        // Within a row the offs must come first, then the ons, each group going from left to
        // right. The cells record no other order, so events in a different one are refused.
        bool onsStarted = false;
        bool onlyOffs = true;
        for (; i < frames.size() && rows[i] == row; ++i) {
            const Event& e = track.events[i];
            if (e.type == kNoteOff) {
                if (onsStarted) return std::nullopt;
                int column = -1;
                // At most one column can match, since a note-on for a pitch already held is
                // refused below.
                for (std::size_t c = 0; c < held.size(); ++c)
                    if (held[c] && *held[c] == e.note) column = static_cast<int>(c);
                // Also catches an off for a pitch that no column holds: column is then -1, which
                // is never above lastColumn, so held is not indexed with it.
                if (column <= lastColumn) return std::nullopt;
                lastColumn = column;
                held[column].reset();
                if (cells.size() <= static_cast<std::size_t>(column)) cells.resize(column + 1);
                cells[column] = {CellKind::Off, 0, 0};
            } else {
                onlyOffs = false;
                // The ons start again from the first column, whichever columns the offs used.
                if (!onsStarted) lastColumn = -1;
                onsStarted = true;
                // Offs are matched by pitch alone, so the same pitch held twice could not be told
                // apart.
                for (const auto& h : held)
                    if (h && *h == e.note) return std::nullopt;
                // Takes the first free column to the right of the previous on. With a bass note
                // held in column 0, a chord of two starts in columns 1 and 2. A column released in
                // this same row is free again, and the new note then replaces its Off cell.
                std::size_t column = static_cast<std::size_t>(lastColumn + 1);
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
        // Overwritten for each row, so after the loop it tells whether the last row holds nothing
        // but offs.
        lastGroupReleasesAll = onlyOffs;
    }
    // The end of the order list ends every note, so a note that the events leave sounding cannot
    // be written as a grid.
    const bool anyHeld =
        std::any_of(held.begin(), held.end(), [](const auto& h) { return h.has_value(); });
    if (anyHeld) return std::nullopt;
    // Offs that end every note in the last row are implied by the end of the order list.
    if (lastGroupReleasesAll && grid.rows.size() > 1) grid.rows.pop_back();
    for (const auto& r : grid.rows)
        grid.columns = std::max(grid.columns, static_cast<int>(r.size()));
    return grid;
}

// velocity is the one the whole pattern states or implies: a note that has it is written by name
// alone, another with its own added, such as '@80'.
std::string cellText(const Cell& cell, int velocity) {
    if (cell.kind != CellKind::Note) return std::string(sourceformat::markerWord(cell.kind));
    return noteName(cell.note) +
           (cell.velocity == velocity ? "" : "@" + std::to_string(cell.velocity));
}

// The pattern value for rows [begin, end) of the grid.
std::string patternBody(const Grid& grid, std::size_t begin, std::size_t end, int songRowsPerBeat,
                        const std::string& indent) {
    // The pattern's velocity is its most frequent one, which leaves the fewest cells to spell
    // theirs out. The map runs upwards, so of equal counts the lowest wins, unless the default is
    // among them: with 80 and 90 twice each and no default, 80 is taken. A pattern without notes
    // keeps the default.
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
            const Cell cell =
                static_cast<std::size_t>(c) < grid.rows[r].size() ? grid.rows[r][c] : Cell{};
            // Needs the final velocity, hence the separate pass above; the widths can only be
            // applied once all rows are known.
            row.push_back(cellText(cell, velocity));
            widths[c] = std::max(widths[c], row.back().size());
        }
        texts.push_back(row);
    }
    // Rows alone suffice when both settings are the inherited ones. Otherwise the value becomes a
    // map, and its rows go one step deeper than their key.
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
            // Pads to the column's width plus one blank: 3 characters in a column of 6 get 4. The
            // last column is not padded, so lines have no trailing blanks.
            if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 1, ' ');
        }
        out += rowIndent + line + "\n";
    }
    return out;
}

// The lowest note of rows [begin, end), 0 when they hold none.
int lowestNote(const Grid& grid, std::size_t begin, std::size_t end) {
    // Starts above any real note, as reconstructGrid refuses those over kHighestNote; if it is
    // unchanged at the end, no note was found.
    int lowest = kHighestNote + 1;
    for (std::size_t r = begin; r < end; ++r)
        for (const Cell& c : grid.rows[r])
            if (c.kind == CellKind::Note) lowest = std::min(lowest, c.note);
    return lowest > kHighestNote ? 0 : lowest;
}

// Rows [begin, end) of the grid with every note moved by shift semitones.
Grid shiftedBar(const Grid& grid, std::size_t begin, std::size_t end, int shift) {
    // A copy, so the grid keeps its pitches for printing. It also keeps the whole grid's column
    // count, so a bar is laid out the same before and after the shift.
    Grid bar;
    bar.rowsPerBeat = grid.rowsPerBeat;
    bar.columns = grid.columns;
    bar.rows.assign(grid.rows.begin() + static_cast<std::ptrdiff_t>(begin),
                    grid.rows.begin() + static_cast<std::ptrdiff_t>(end));
    for (auto& row : bar.rows)
        for (Cell& c : row)
            if (c.kind == CellKind::Note) c.note += shift;
    return bar;
}

// Whether the track's notes are pitches, which an order entry may transpose; a sampler's notes
// choose sounds, so its bars are only ever repeated as they are.
bool playsPitches(const TrackRecord& track) {
    // One sampler among the devices is enough to rule transposing out.
    return std::none_of(track.devices.begin(), track.devices.end(), [](const DeviceRecord& d) {
        return d.type == static_cast<std::uint8_t>(DeviceId::GsmSampler);
    });
}

}  // namespace

PatternWriter::PatternWriter(const SongData& song, const SongClock& clock,
                             const std::vector<bool>& rawEvents,
                             const std::vector<std::string>& trackNames) {
    std::vector<std::optional<Grid>> grids(song.tracks.size());
    // How many tracks fit each rowsPerBeat, to choose the song's.
    std::map<int, int> gridRates;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        if (song.tracks[t].events.empty() || rawEvents[t]) continue;
        grids[t] = reconstructGrid(song.tracks[t], clock);
        if (grids[t]) ++gridRates[grids[t]->rowsPerBeat];
    }
    songRowsPerBeat = kDefaultRowsPerBeat;
    int best = 0;
    // The commonest rate spares the most tracks from stating theirs. The map runs upwards, so a
    // tie goes to the coarser grid: 4 and 8 on two tracks each give 4. Without any grid the
    // default stays.
    for (const auto& [rate, count] : gridRates)
        if (count > best) best = count, songRowsPerBeat = rate;

    orders.resize(song.tracks.size());
    gridded.resize(song.tracks.size());
    std::ostringstream patterns;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        if (!grids[t]) continue;
        gridded[t] = true;
        const Grid& grid = *grids[t];
        const std::size_t barRows =
            static_cast<std::size_t>(grid.rowsPerBeat) * kDefaultBeatsPerBar;
        // A bar is named after its body with its lowest note at 0, so a bar that repeats another
        // transposed is written as the other's name with the semitones ('bass-1+5').
        struct Named {
            std::string name;
            int lowest = 0;
        };
        // Keyed by the printed shape and kept per track, so bars are shared within a track but not
        // between tracks.
        std::map<std::string, Named> named;
        const bool transposable = playsPitches(song.tracks[t]);
        std::vector<std::string>& order = orders[t];
        std::string previous;
        int repeat = 0;
        Rational restBeats(0);
        // Writes out the pending run. The loop below flushes a run of bars before it starts a
        // rest, and a rest before a bar, so at most one of the two is pending and the order of the
        // pushes does not matter.
        const auto flush = [&]() {
            if (repeat > 0)
                order.push_back(previous + (repeat > 1 ? " " + std::string(1, kRepeatPrefix) +
                                                             std::to_string(repeat)
                                                       : ""));
            repeat = 0;
            if (restBeats > Rational(0))
                order.push_back(std::string(kRestWord) + " " + restBeats.toString());
            restBeats = Rational(0);
        };
        for (std::size_t begin = 0; begin < grid.rows.size(); begin += barRows) {
            // The last bar ends with the grid and may be shorter.
            const std::size_t end = std::min(begin + barRows, grid.rows.size());
            bool empty = true;
            // An Off cell makes a bar count as filled, since a rest could not say where the note
            // ends.
            for (std::size_t r = begin; r < end && empty; ++r)
                for (const Cell& c : grid.rows[r]) empty = empty && c.kind == CellKind::Empty;
            if (empty) {
                if (repeat > 0) flush();
                // Neighbouring empty bars add up to one rest. The sum is an exact fraction because
                // a short last bar need not be whole beats: 6 rows at 4 per beat are 3/2.
                restBeats =
                    restBeats + Rational(static_cast<std::int64_t>(end - begin), grid.rowsPerBeat);
                continue;
            }
            if (restBeats > Rational(0)) flush();
            // 0 for a sampler, so its bars are compared at their own pitches and transpose below
            // comes out as 0.
            const int lowest = transposable ? lowestNote(grid, begin, end) : 0;
            const Grid bar = shiftedBar(grid, begin, end, -lowest);
            // The text includes the rowsPerBeat and velocity settings, so bars that differ only in
            // velocity get separate patterns.
            const std::string shape = patternBody(bar, 0, bar.rows.size(), songRowsPerBeat, "");
            auto found = named.find(shape);
            if (found == named.end()) {
                // Numbered in order of first appearance: the third distinct bar of 'bass' is
                // 'bass-3'.
                const std::string name = trackNames[t] + "-" + std::to_string(named.size() + 1);
                found = named.emplace(shape, Named{name, lowest}).first;
                // Printed from the grid itself, so the pattern has the pitches of the bar's first
                // appearance.
                patterns << "  " << name << ":"
                         << patternBody(grid, begin, end, songRowsPerBeat, "    ");
            }
            // Measured from that first appearance: if it had 36 as its lowest note, the same shape
            // at 41 is written '+5', and at 31 '-5', where to_string supplies the sign.
            const int transpose = lowest - found->second.lowest;
            const std::string entry =
                found->second.name + (transpose > 0   ? "+" + std::to_string(transpose)
                                      : transpose < 0 ? std::to_string(transpose)
                                                      : "");
            // The transposition is part of the entry, so only bars equal in pitch too are counted
            // as repeats.
            if (repeat > 0 && previous != entry) flush();
            previous = entry;
            ++repeat;
        }
        // The last run has no successor to flush it.
        flush();
    }
    patternText = patterns.str();
}
