/*
 * Parses pattern text into grids of cells, then plays an order list of those patterns into note-on
 * and note-off events. readPatterns has to run before readOrder, which looks names up in the
 * patterns map; a pattern is parsed once and expanded anew wherever the order plays it. Time is
 * kept as an exact count of beats and converted to frames from that total, so rounding does not
 * build up. A note is held by its column, across patterns and rests, until a later cell in that
 * column or the end of the order releases it.
 */
#include "songc/source/PatternReader.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "songc/format/SourceValues.h"

namespace {

using sourcevalues::parseQuantity;
using sourcevalues::trim;
using namespace sourceformat;

// Bounds how many passes a single order entry can ask for.
constexpr int kMaxRepeat = 100000;
constexpr int kNoteOn = static_cast<int>(EventType::NoteOn);
constexpr int kNoteOff = static_cast<int>(EventType::NoteOff);

}  // namespace

void PatternReader::readPatterns(const YAML::Node& node) {
    if (!node.IsMap()) context.fail(node, "patterns must map pattern names to their rows");
    for (auto it = node.begin(); it != node.end(); ++it) {
        const std::string patternName = context.name(it->first, "pattern name");
        // An order entry is split at white space and begins a pause with 'rest', so a name that
        // broke either rule could not be played.
        if (patternName.find(' ') != std::string::npos || patternName == kRestWord)
            context.fail(it->first,
                         "pattern name '" + patternName + "' must be one word other than 'rest'");
        // The assignment replaces a pattern already held under this name.
        patterns[patternName] = readPattern(it->second, patternName);
    }
}

// Takes either the rows alone or a map that holds them with settings of its own; a setting left
// out comes from the song's header.
PatternReader::Pattern PatternReader::readPattern(const YAML::Node& node,
                                                  const std::string& patternName) {
    Pattern p;
    p.position = context.at(node);
    p.rowsPerBeat = context.header.rowsPerBeat;
    int patternVelocity = context.header.velocity;
    YAML::Node rows = node;
    if (node.IsMap()) {
        context.checkKeys(node, "pattern '" + patternName + "'",
                          {"rows", "rowsPerBeat", "velocity"});
        if (node["rowsPerBeat"])
            p.rowsPerBeat = static_cast<int>(
                context.integer(node["rowsPerBeat"], "rowsPerBeat", 1, kMaxRowsPerBeat));
        if (node["velocity"])
            patternVelocity =
                static_cast<int>(context.integer(node["velocity"], "velocity", 0, kHighestNote));
        if (!node["rows"]) context.fail(node, "pattern '" + patternName + "' has no rows");
        rows = node["rows"];
    }
    // The velocity must be settled before this call, because readRows writes it into each note
    // that gives none.
    p.rows = readRows(rows, patternVelocity);
    // Blank and comment lines make no rows, so a pattern of nothing else fails here.
    if (p.rows.empty()) context.fail(node, "pattern '" + patternName + "' has no rows");
    // A short row would leave its missing columns' notes sounding unnoticed: every row fills
    // all columns, except a row with nothing to play ("..."), which may stand for all of them.
    std::size_t columns = 0;
    // The widest row sets the number of columns. With rows of 3, 3 and 2 cells it is 3, and the
    // third row fails for column 3 unless both its cells are empty.
    for (const auto& row : p.rows) columns = std::max(columns, row.size());
    for (std::size_t r = 0; r < p.rows.size(); ++r) {
        const bool blank = std::all_of(p.rows[r].begin(), p.rows[r].end(),
                                       [](const Cell& c) { return c.kind == CellKind::Empty; });
        if (p.rows[r].size() == columns || blank) continue;
        // Points at the last cell present, the one the missing column should follow.
        SourcePosition where = p.rows[r].empty() ? p.position : p.rows[r].back().position;
        context.fail(where, "row " + std::to_string(r + 1) + " of pattern '" + patternName +
                                "' has " + std::to_string(p.rows[r].size()) + " of its " +
                                std::to_string(columns) + " columns: column " +
                                std::to_string(p.rows[r].size() + 1) +
                                " is missing (write ... for a column with nothing to play)");
    }
    return p;
}

// A list gives a row for each item and a scalar one for each line; blank and comment lines are
// dropped in both. defaultVelocity is passed on to the notes.
std::vector<std::vector<PatternReader::Cell>> PatternReader::readRows(const YAML::Node& rows,
                                                                      int defaultVelocity) {
    std::vector<std::vector<Cell>> out;
    const auto isBlank = [](std::string_view line) {
        // Without a ';' the result is npos, and substr then takes the whole line.
        const std::size_t comment = line.find(';');
        return trim(line.substr(0, comment)).empty();
    };
    if (rows.IsSequence()) {
        for (const YAML::Node& row : rows) {
            const std::string text = context.scalar(row, "a pattern row");
            if (isBlank(text)) continue;
            out.push_back(readRow(text, context.at(row), defaultVelocity));
        }
        return out;
    }
    const std::string text = context.scalar(rows, "pattern rows");
    // A multi-line scalar: find each row's line in the source so cells are located exactly.
    std::size_t searchLine = rows.Mark().line >= 0 ? static_cast<std::size_t>(rows.Mark().line) : 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (isBlank(line)) continue;
        SourcePosition position = context.at(rows);
        const std::string wanted = trim(line);
        // The search only moves forward: it resumes after the last match, so two equal rows are
        // found on successive lines rather than both on the first. If nothing matches, the
        // position stays that of the whole scalar.
        for (std::size_t l = searchLine; l < context.lineCount(); ++l) {
            const std::size_t column = context.sourceLine(l).find(wanted);
            if (column != std::string::npos) {
                // Lines and columns are found from 0 and reported from 1: a match at l = 11,
                // column 6 becomes 12:7.
                position = {context.file(), static_cast<int>(l) + 1, static_cast<int>(column) + 1};
                searchLine = l + 1;
                break;
            }
        }
        // Cells are located within the trimmed line.
        const std::size_t lead = line.find(wanted);
        // The leading white space is cut because a matched position already points at the row's
        // first character.
        out.push_back(readRow(std::string_view(line).substr(lead), position, defaultVelocity));
    }
    return out;
}

// Each word between white space becomes one cell, so a cell's place in the result is its column.
// The first word that is neither a marker nor a note fails the row.
std::vector<PatternReader::Cell> PatternReader::readRow(std::string_view line,
                                                        SourcePosition position,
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
        // i counts from the start of line, so position has to be that of the line's first
        // character.
        cell.position.column += static_cast<int>(i);
        // Markers are tried before notes; note and velocity are filled in only for a note.
        if (const auto marker = sourceformat::markerKind(word)) {
            cell.kind = *marker;
        } else {
            // "C-4@90" splits into the note "C-4" and the velocity "90". Without an '@' the whole
            // word is the note.
            const std::size_t atSign = word.find('@');
            const std::string_view noteText = word.substr(0, atSign);
            const auto note = sourcevalues::parseNoteName(noteText);
            if (!note)
                context.fail(cell.position, "'" + std::string(word) +
                                                "' is not a cell: a note such as C-4, C#4 or Db4 "
                                                "(optionally @velocity), off, or ... for nothing");
            // A name can be well formed and still too low or too high, so the number is checked as
            // well.
            if (*note < 0 || *note > kHighestNote)
                context.fail(cell.position, "note " + std::string(noteText) + " (" +
                                                std::to_string(*note) + ") is outside 0.." +
                                                std::to_string(kHighestNote) + " (" +
                                                sourcevalues::noteName(0) + ".." +
                                                sourcevalues::noteName(kHighestNote) + ")");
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

// Accepts a whole number without a suffix from 0 to kHighestNote: "90" passes, "90.5" fails.
// Failures are placed at the cell, whose position the caller passes.
int PatternReader::velocityOf(std::string_view text, const SourcePosition& position) const {
    const auto q = parseQuantity(text);
    if (!q || !q->suffix.empty() || !q->exact || q->exact->den != 1)
        context.fail(position, "velocity '" + std::string(text) + "' is not a whole number");
    if (q->exact->num < 0 || q->exact->num > kHighestNote)
        context.fail(position, "velocity " + std::string(text) + " is outside 0.." +
                                   std::to_string(kHighestNote));
    return static_cast<int>(q->exact->num);
}

// Walks the order once, with position as the beat where the next entry starts, and sets end to the
// beat where the last one stops. Each row is played in two passes, note-offs before note-ons.
// sampler changes no events; it only brings a warning about note-offs.
std::vector<TimedEvent> PatternReader::readOrder(const YAML::Node& order, bool sampler,
                                                 Rational& end) {
    if (!order.IsSequence()) context.fail(order, "order must be a list of pattern names");
    std::vector<TimedEvent> events;
    struct Held {
        // The note as it sounds, transposition included.
        int note;
        // The cell that started the note, to be named if another one clashes with it.
        SourcePosition position;
    };
    // One slot for each column, kept from row to row and entry to entry. It grows to the widest
    // row met so far and never shrinks.
    std::vector<std::optional<Held>> held;
    std::map<int, int> sounding;  // note -> columns holding it
    // Covers the whole order, so a repeated pattern does not repeat the warning.
    bool warnedOff = false;
    // Fractions stay exact: three rows at 3 rows per beat end at precisely 1 beat.
    Rational position(0);
    for (const YAML::Node& entry : order) {
        const std::string text = trim(context.scalar(entry, "an order entry"));
        std::istringstream words(text);
        std::string first;
        // "bass+3 x4" is split into first = "bass+3" and rest = "x4".
        words >> first;
        std::string rest;
        std::getline(words, rest);
        rest = trim(rest);
        if (first == kRestWord) {
            // beatsOf reads a node, so the text is wrapped in one. That node has no place in the
            // source, which is why its error is caught and raised again at the order entry.
            YAML::Node lengthNode(rest);
            Rational length;
            try {
                length = context.beatsOf(lengthNode, "rest length");
            } catch (const SourceError&) {
                context.fail(entry, "'" + text + "': a rest is 'rest 4' (beats) or 'rest 2 bars'");
            }
            if (length < Rational(0)) context.fail(entry, "'" + text + "' is negative");
            // Only time moves on: notes held before the rest keep sounding through it.
            position = position + length;
            continue;
        }
        // 'bass+3' and 'lead-12' play a pattern transposed; a pattern's own name comes first.
        int transpose = 0;
        auto found = patterns.find(first);
        // The last sign counts, so "lead-a-12" is tried as "lead-a" moved by -12. A sign at either
        // end of the word splits nothing off.
        const std::size_t sign = first.find_last_of("+-");
        if (found == patterns.end() && sign != std::string::npos && sign > 0 &&
            sign + 1 < first.size()) {
            const std::string amount = first.substr(sign + 1);
            const auto base = patterns.find(first.substr(0, sign));
            // An unknown base name, or an amount with anything but digits, leaves found at the
            // end, and the whole word is reported as a pattern that does not exist.
            if (base != patterns.end() &&
                std::all_of(amount.begin(), amount.end(),
                            [](unsigned char ch) { return std::isdigit(ch); })) {
                // The length is tested first so that stoi never meets a number too large for an
                // int.
                if (amount.size() > 3 || std::stoi(amount) > kHighestNote)
                    context.fail(entry, "'" + text + "' transposes by " + first.substr(sign) +
                                            " semitones, beyond the " +
                                            std::to_string(kHighestNote) + " a note can move");
                // For "lead-12" sign is 4 and amount "12", which gives -12.
                transpose = first[sign] == '-' ? -std::stoi(amount) : std::stoi(amount);
                found = base;
            }
        }
        if (found == patterns.end()) {
            std::vector<std::string> names;
            for (const auto& [n, p] : patterns) names.push_back(n);
            context.fail(entry, "order names pattern '" + first + "', which does not exist" +
                                    context.suggestion(first, names));
        }
        long long repeat = 1;
        if (!rest.empty()) {
            // What follows the name must be the prefix and a whole number from 1 to kMaxRepeat;
            // anything else fails rather than being ignored.
            const auto q = rest[0] == kRepeatPrefix ? parseQuantity(rest.substr(1)) : std::nullopt;
            if (!q || !q->exact || q->exact->den != 1 || !q->suffix.empty() || q->exact->num < 1 ||
                q->exact->num > kMaxRepeat)
                context.fail(entry, "'" + text + "': repeat a pattern as 'name x4'");
            repeat = q->exact->num;
        }
        const Pattern& p = found->second;
        for (long long k = 0; k < repeat; ++k) {
            for (std::size_t r = 0; r < p.rows.size(); ++r) {
                const auto& row = p.rows[r];
                // Each frame is computed from the beat, not by adding up row lengths. At 4 rows
                // per beat, row 6 starts 6/4 = 1.5 beats after the pattern does.
                const std::int64_t frame = context.header.clock->frameAtBeat(
                    position + Rational(static_cast<std::int64_t>(r), p.rowsPerBeat));
                // Tested at each row, so a long repeat stops at the first row past the limit.
                if (frame > SourceContext::kMaxFrame)
                    context.fail(entry, "'" + text + "' runs past frame " +
                                            std::to_string(SourceContext::kMaxFrame));
                // Columns beyond a narrower row keep their slots, and their notes go on sounding.
                if (held.size() < row.size()) held.resize(row.size());
                // The first pass ends the held note of every column that has an off or a new note.
                // Doing this for the whole row first lets a note change columns: with C-4 held in
                // column 2, the row "C-4 off" ends it and then starts it again in column 1.
                for (std::size_t c = 0; c < row.size(); ++c) {
                    const Cell& cell = row[c];
                    // Given even when the column holds no note, since it concerns the off itself.
                    if (cell.kind == CellKind::Off && sampler && !warnedOff) {
                        context.warn(cell.position,
                                     "note-off on a sampler track: a sampler plays its "
                                     "recording to the end whatever the off");
                        warnedOff = true;
                    }
                    // An empty cell lets its column's note ring on, and an off with nothing held
                    // adds no event.
                    if (cell.kind == CellKind::Empty || !held[c]) continue;
                    // Uses the stored note, not the cell's: it may have started in another entry
                    // with a different transposition.
                    events.push_back({frame, kNoteOff, held[c]->note, 0});
                    --sounding[held[c]->note];
                    held[c].reset();
                }
                // The second pass starts the row's notes; their columns were cleared by the first.
                for (std::size_t c = 0; c < row.size(); ++c) {
                    const Cell& cell = row[c];
                    if (cell.kind != CellKind::Note) continue;
                    // The move applies to this entry alone and leaves the stored pattern as
                    // written.
                    const int note = cell.note + transpose;
                    // The cell was in range when it was read, but the transposition can carry it
                    // out.
                    if (note < 0 || note > kHighestNote)
                        context.fail(cell.position,
                                     "note " + sourcevalues::noteName(cell.note) + " moved by " +
                                         std::to_string(transpose) + " semitones in order entry '" +
                                         text + "' is " + std::to_string(note) + ", outside 0.." +
                                         std::to_string(kHighestNote) + " (" +
                                         sourcevalues::noteName(0) + ".." +
                                         sourcevalues::noteName(kHighestNote) + ")");
                    // The first pass has released what this row ends, so a count above 0 means
                    // another column still holds the note, from an earlier row or from this one.
                    // Failing here keeps every count at 0 or 1. A note not met before starts at 0
                    // through operator[].
                    if (sounding[note] > 0) {
                        SourcePosition other;
                        for (const auto& h : held)
                            if (h && h->note == note) other = h->position;
                        context.fail(
                            cell.position,
                            "note " + sourcevalues::noteName(note) +
                                " starts while the same note from " + other.toString() +
                                " still sounds (order entry '" + text +
                                "'); one note-off would end both, leaving one without its own "
                                "off: end the first with 'off' or move one to another octave");
                    }
                    events.push_back({frame, kNoteOn, note, cell.velocity});
                    ++sounding[note];
                    // Kept in step with sounding: a slot is filled as the count rises and emptied
                    // as it falls.
                    held[c] = Held{note, cell.position};
                }
            }
            // 16 rows at 4 rows per beat move the position on by 4 beats.
            position = position + Rational(static_cast<std::int64_t>(p.rows.size()), p.rowsPerBeat);
        }
    }
    // Includes a rest at the end of the order.
    end = position;
    // A closing rest has no rows to be tested, so the end gets a check of its own.
    const std::int64_t endFrame = context.header.clock->frameAtBeat(position);
    if (endFrame > SourceContext::kMaxFrame)
        context.fail(order,
                     "the order list runs past frame " + std::to_string(SourceContext::kMaxFrame));
    // Notes still held stop at the very end, after any closing rest, so each note-on has its
    // note-off.
    for (auto& h : held)
        if (h) events.push_back({endFrame, kNoteOff, h->note, 0});
    return events;
}
