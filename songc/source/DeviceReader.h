#pragma once
// Reads the devices of a track: the kind, the name, and the parameters by name through the
// kind's table (or the whole chunk as hex); a sampler's recording through SampleReader.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DeviceId.h"
#include "engine/SongData.h"
#include "songc/format/PresetLibrary.h"
#include "songc/samples/SampleReader.h"
#include "songc/source/SourceContext.h"

class DeviceReader {
public:
    // A device of the track being read, as automation refers to it.
    struct Entry {
        std::string name;
        DeviceId kind{};
        SourcePosition position;
    };

    explicit DeviceReader(SourceContext& context) : context(context), samples(context) {}

    // Adds the presets of a source's `presets: FILE` to the built-in ones.
    void addPresetFile(const YAML::Node& file);
    // Appends the device to entries; fails on a name entries already hold.
    DeviceRecord read(const YAML::Node& device, std::vector<Entry>& entries);
    // The normalised value of a parameter value node (automation points read theirs so too).
    float paramValue(const YAML::Node& node, DeviceId kind, int index,
                     const std::string& paramName);

private:
    // Sets the values of a params map in the chunk, which holds the kind's defaults.
    void readParams(const YAML::Node& params, DeviceId kind, const std::string& kindName,
                    std::vector<std::uint8_t>& chunk);
    std::vector<std::uint8_t> defaultChunk(DeviceId kind, const YAML::Node& where) const;
    void checkHazard(DeviceId kind, int index, float value, const SourcePosition& position) const;

    SourceContext& context;
    SampleReader samples;
    PresetLibrary presets = PresetLibrary::builtIn();
};
