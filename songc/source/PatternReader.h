#pragma once
// Reads the patterns of a song source (rows of note cells) and turns order lists of them into
// timed note events.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "songc/source/SourceContext.h"
#include "songc/source/TimedEvent.h"

class PatternReader {
public:
    explicit PatternReader(SourceContext& context) : context(context) {}

    // The patterns section: pattern names mapped to their rows.
    void readPatterns(const YAML::Node& patterns);
    // The notes of a track's order list; end is where the list ends, in beats. A sampler track
    // is warned about note-offs, which a sampler does not heed.
    std::vector<TimedEvent> readOrder(const YAML::Node& order, bool sampler, Rational& end);

private:
    struct Cell {
        sourceformat::CellKind kind = sourceformat::CellKind::Empty;
        int note = 0;
        int velocity = 0;
        SourcePosition position;
    };
    struct Pattern {
        int rowsPerBeat = sourceformat::kDefaultRowsPerBeat;
        std::vector<std::vector<Cell>> rows;
        SourcePosition position;
    };

    Pattern readPattern(const YAML::Node& node, const std::string& patternName);
    std::vector<std::vector<Cell>> readRows(const YAML::Node& rows, int velocity);
    std::vector<Cell> readRow(std::string_view line, SourcePosition position, int velocity);
    int velocityOf(std::string_view text, const SourcePosition& position) const;

    SourceContext& context;
    std::map<std::string, Pattern> patterns;
};
