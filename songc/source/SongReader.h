#pragma once
// Reads a whole song source: the song section and the tracks with their receives, handing
// patterns, devices, events and automation to their readers.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/SongData.h"
#include "songc/source/AutomationReader.h"
#include "songc/source/DeviceReader.h"
#include "songc/source/EventListReader.h"
#include "songc/source/PatternReader.h"
#include "songc/source/SourceContext.h"
#include "songc/source/TimedEvent.h"

class SongReader {
public:
    // text must outlive the reader; see SourceContext for the other arguments.
    SongReader(Diagnostics& diagnostics, std::string fileName, std::string baseDir,
               const std::string& text, std::vector<std::string>& inputs)
        : context(diagnostics, std::move(fileName), std::move(baseDir), text, inputs),
          sourceText(text) {}

    SongData read();
    const std::vector<std::string>& names() const { return trackNames; }
    int barBeats() const { return context.header.beatsPerBar; }

private:
    void readSong(const YAML::Node& song);
    TrackRecord readTrack(const YAML::Node& track, int index, Rational& orderEnd);
    void readReceive(const YAML::Node& receive, int trackIndex, TrackRecord& track);
    // A track's order list and raw events merged in frame order.
    static std::vector<TimedEvent> merged(const std::vector<TimedEvent>& order,
                                          const std::vector<TimedEvent>& raw);
    // Warnings about notes, an order list or events that reach past the song's end.
    void checkEnd(const YAML::Node& where, const std::vector<TimedEvent>& notes,
                  std::optional<Rational> orderEnd);
    // A warning for each receive into the side-chain pair that no compressor listens to.
    void checkSideChain(const YAML::Node& receives, const std::vector<DeviceReader::Entry>& entries,
                        const TrackRecord& track);

    SourceContext context;
    const std::string& sourceText;
    PatternReader patterns{context};
    DeviceReader devices{context};
    EventListReader events{context};
    AutomationReader automation{context, devices};
    std::optional<double> lengthSeconds;
    std::optional<Rational> lengthBeats;
    std::map<std::string, int> trackIndex;
    std::vector<std::string> trackNames;
};
