#pragma once
// The bundle's Turtle, generated from the kinds' parameter tables through Lv2Ports: the
// manifest, one description per plugin and the built-in presets. Scale-point labels and port
// comments come from the parameter meanings that `songc params` prints.
#include <stdexcept>
#include <string>

#include "devices/DeviceId.h"

class PresetLibrary;

class Lv2Turtle {
public:
    static constexpr const char* kBinary = "songsynth.so";
    static constexpr const char* kPresetsFile = "presets.ttl";

    // manifest.ttl: every plugin with its binary and description, every built-in preset.
    static std::string manifest(const PresetLibrary& presets);
    // <Kind>.ttl. Throws std::logic_error when a discrete setting's meaning names no label for
    // one of its values.
    static std::string plugin(DeviceId kind);
    // presets.ttl: each preset with a value for every parameter port (a parameter the preset
    // leaves out has the kind's default, as in a song).
    static std::string presets(const PresetLibrary& presets);
    // The description file of a kind, relative to the bundle.
    static std::string fileOf(DeviceId kind);
    // A preset's URI.
    static std::string presetUri(DeviceId kind, const std::string& name);
};
