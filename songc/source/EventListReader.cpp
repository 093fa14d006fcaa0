/*
 * Reads raw events from either of two layouts, a YAML list of four-field lists or one scalar with
 * an event on each line. Both layouts gather four strings with their positions and hand them to
 * rawEvent, so names, ranges and order are checked in one place. The frame of the last event
 * travels by reference as previous, which makes time order a rule over the whole list.
 */
#include "songc/source/EventListReader.h"

#include <algorithm>

#include "songc/format/SourceValues.h"

namespace {

using namespace sourceformat;

// Upper limit of an event type, and of note and velocity where the note limit does not apply.
constexpr int kMaxByte = 255;

}  // namespace

std::vector<TimedEvent> EventListReader::read(const YAML::Node& list) const {
    if (list.IsScalar()) return readLines(list);
    if (!list.IsSequence())
        context.fail(list,
                     "events must be a list of [frame, on|off, note, velocity], or lines of "
                     "'frame on|off note velocity'");
    std::vector<TimedEvent> events;
    // Starts at the lowest frame allowed, so the first event cannot fail the order check.
    std::int64_t previous = 0;
    for (const YAML::Node& e : list) {
        if (!e.IsSequence() || e.size() != 4)
            context.fail(e, "an event is [frame, on|off|type, note, velocity]");
        std::array<std::string, 4> fields;
        std::array<SourcePosition, 4> places;
        static const char* const kWhat[] = {"event frame", "event type", "event note", "velocity"};
        for (std::size_t i = 0; i < 4; ++i) {
            fields[i] = context.scalar(e[i], kWhat[i]);
            places[i] = context.at(e[i]);
        }
        // A !raw tag on the event's own list does what the word !raw does at the start of a line.
        events.push_back(rawEvent(fields, places, e.Tag() == kRawTag, previous));
    }
    return events;
}

// Events as a block of lines, "frame on|off|type note velocity", a line starting "!raw" for
// notes and velocities up to 255. The dumper writes long event lists so: one YAML scalar holds
// them all, where a list would make five YAML nodes of every event.
std::vector<TimedEvent> EventListReader::readLines(const YAML::Node& block) const {
    std::vector<TimedEvent> events;
    std::int64_t previous = 0;
    const std::string& text = block.Scalar();
    // One more than the line breaks, for a last line that ends without one.
    events.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    // yaml-cpp marks a block scalar at its '|'; its lines start on the next line.
    const int firstLine = context.at(block).line + 1;
    std::size_t start = 0;
    // start reaches or passes the end of the text after the last line, which stops the loop; empty
    // text gives no events.
    for (int line = firstLine; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view content(text.data() + start, end - start);
        start = end + 1;
        // The content of a block scalar has its indentation taken off: find it in the source.
        int indent = 0;
        // line counts from 1 and sourceLine from 0. For a line outside the source the indent stays
        // 0, which affects only the columns in messages.
        if (line >= 1 && static_cast<std::size_t>(line) <= context.lineCount()) {
            const std::string_view source = context.sourceLine(line - 1);
            // A source line of nothing but spaces gives npos, which min cuts to the line's length.
            indent = static_cast<int>(std::min(source.find_first_not_of(' '), source.size()));
        }
        std::array<std::string, 4> fields;
        std::array<SourcePosition, 4> places;
        bool raw = false;
        int count = 0;
        std::size_t at = 0;
        // Splits the line at spaces and tabs. A '#' that begins a word starts a comment, but one
        // inside a word belongs to it, so the note C#4 stays whole.
        while (true) {
            at = content.find_first_not_of(" \t", at);
            if (at == std::string_view::npos || content[at] == '#') break;
            const std::size_t stop = std::min(content.find_first_of(" \t", at), content.size());
            const std::string_view word = content.substr(at, stop - at);
            // With an indent of 4, a word at offset 6 is placed in column 4 + 6 + 1 = 11.
            const SourcePosition place{context.file(), line, indent + static_cast<int>(at) + 1};
            // Accepted once, before the first field, and not counted as a field; anywhere later it
            // is an ordinary word.
            if (count == 0 && !raw && word == kRawTag) {
                raw = true;
            } else if (count == 4) {
                context.fail(
                    place, "an event line is 'frame on|off|type note velocity', with nothing more");
            } else {
                fields[count] = std::string(word);
                places[count] = place;
                ++count;
            }
            at = stop;
        }
        // Blank and comment lines are skipped, while a line with !raw alone goes on to fail for
        // its missing fields.
        if (count == 0 && !raw) continue;
        if (count != 4)
            context.fail(SourcePosition{context.file(), line, indent + 1},
                         "an event line is 'frame on|off|type note velocity'");
        events.push_back(rawEvent(fields, places, raw, previous));
    }
    return events;
}

TimedEvent EventListReader::rawEvent(const std::array<std::string, 4>& fields,
                                     const std::array<SourcePosition, 4>& places, bool raw,
                                     std::int64_t& previous) const {
    TimedEvent t;
    t.frame = context.integerAt(fields[0], places[0], "event frame", 0, SourceContext::kMaxFrame);
    // Equal frames pass, so several events may share one.
    if (t.frame < previous) context.fail(places[0], "events must be in time order");
    previous = t.frame;
    const std::string& type = fields[1];
    // Names are tried first; any other text must be a number from 0 to kMaxByte.
    if (const auto named = sourceformat::eventTypeOf(type))
        t.type = static_cast<int>(*named);
    else
        t.type = static_cast<int>(context.integerAt(type, places[1], "event type", 0, kMaxByte));
    const bool note = sourceformat::isNoteEvent(t.type);
    // Only note events without !raw are held to kHighestNote. The type must be known by this
    // point, since the limit for both note and velocity depends on it.
    const int limit = note && !raw ? kHighestNote : kMaxByte;
    const std::string& noteText = fields[2];
    // A well-formed name can still lie outside the range, so it is checked against the same limit
    // as a number.
    if (const auto name = sourcevalues::parseNoteName(noteText)) {
        if (*name < 0 || *name > limit)
            context.fail(places[2], "note " + noteText + " (" + std::to_string(*name) +
                                        ") is outside 0.." + std::to_string(limit));
        t.note = *name;
    } else {
        t.note = static_cast<int>(context.integerAt(noteText, places[2], "note", 0, limit));
    }
    t.velocity = static_cast<int>(context.integerAt(fields[3], places[3], "velocity", 0, limit));
    return t;
}
