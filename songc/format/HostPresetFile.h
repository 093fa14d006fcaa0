#pragma once
// Presets a plugin host saved for the songsynth plugins: `pset:Preset` Turtle with a value per
// port (lv2:port [ lv2:symbol ...; pset:value ... ]). A source names such a file as it names a
// preset file of its own (`presets: my-sounds.ttl`); each preset becomes the kind's preset
// under its label, its port values turned into parameter values as the plugin turns them.
#include <string>
#include <vector>

#include "songc/format/PresetLibrary.h"
#include "songc/source/SourceError.h"

class HostPresetFile {
public:
    // Whether this songc reads Turtle (it needs sord).
    static bool available();
    // The presets of the file; a SourceError naming the file for anything it cannot take.
    static std::vector<Preset> read(const std::string& path);
};
