#pragma once
// An error in a song source, located by file, line and column (1-based; line 0 when the place
// is the file as a whole).
#include <stdexcept>
#include <string>

struct SourcePosition {
    std::string file;
    int line = 0;
    int column = 0;

    // "song.yaml:12:7", "song.yaml" when the line is unknown.
    std::string toString() const;
};

class SourceError : public std::runtime_error {
public:
    SourceError(SourcePosition position, const std::string& message);

    const SourcePosition& position() const { return where; }
    const std::string& message() const { return text; }

private:
    SourcePosition where;
    std::string text;
};
