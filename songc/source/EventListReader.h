#pragma once
// Reads a track's raw events: a list of [frame, on|off|type, note, velocity], or a block of
// lines "frame on|off|type note velocity" as the dumper writes them.
#include <array>
#include <string>
#include <vector>

#include "songc/source/SourceContext.h"
#include "songc/source/TimedEvent.h"

class EventListReader {
public:
    explicit EventListReader(const SourceContext& context) : context(context) {}

    std::vector<TimedEvent> read(const YAML::Node& events) const;

private:
    std::vector<TimedEvent> readLines(const YAML::Node& block) const;
    // One raw event from its four fields (frame, type, note, velocity) and their places.
    TimedEvent rawEvent(const std::array<std::string, 4>& fields,
                        const std::array<SourcePosition, 4>& places, bool raw,
                        std::int64_t& previous) const;

    const SourceContext& context;
};
