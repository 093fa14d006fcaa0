#pragma once
// Warnings collected while a song is compiled or checked: legal constructs that are probably
// not what the author meant.
#include <string>
#include <vector>

#include "songc/source/SourceError.h"

struct Warning {
    SourcePosition position;
    std::string message;

    // "song.yaml:12:7: warning: ..."
    std::string toString() const;
};

class Diagnostics {
public:
    void warn(SourcePosition position, std::string message);
    const std::vector<Warning>& warnings() const { return list; }

private:
    std::vector<Warning> list;
};
