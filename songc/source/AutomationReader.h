#pragma once
// Reads a track's automation: a device by name, a parameter by name (or "#index"), and points
// of time and value.
#include <vector>

#include "engine/SongData.h"
#include "songc/source/DeviceReader.h"
#include "songc/source/SourceContext.h"

class AutomationReader {
public:
    AutomationReader(SourceContext& context, DeviceReader& devices)
        : context(context), devices(devices) {}

    // Appends the automation to track, whose devices are entries.
    void read(const YAML::Node& automation, const std::vector<DeviceReader::Entry>& entries,
              TrackRecord& track);

private:
    SourceContext& context;
    DeviceReader& devices;
};
