#pragma once
// Named device settings. A preset belongs to one device kind and is written as that kind's
// `params` map; a source selects one with `preset: NAME` on a device, and the params beside it
// override the preset's. The built-in presets come from song/presets.yaml, embedded in songc; a
// source may add a file of its own in the same form with `presets: FILE`, whose presets replace
// built-in ones of the same kind and name.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceId.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SourceError.h"

struct Preset {
    DeviceId kind{};
    std::string name;
    std::vector<std::pair<int, float>> values;  // parameter index, normalised value
    SourcePosition position;

    // Writes the values into a chunk of the kind's standard form (floats, then the size).
    void applyTo(std::vector<std::uint8_t>& chunk) const;
};

class PresetLibrary {
public:
    // The embedded set. Throws SourceError naming presets.yaml if it does not read.
    static PresetLibrary builtIn();

    // Reads presets from a text in the file form; errors and warnings name fileName.
    void addText(const std::string& text, const std::string& fileName, Diagnostics& diagnostics);
    // Reads a file; a file that cannot be read is an error at `where`, the place naming it. A
    // .ttl file is read as presets a plugin host saved (HostPresetFile).
    void addFile(const std::string& path, const SourcePosition& where, Diagnostics& diagnostics);

    // The preset, or a SourceError at `where` naming the nearest name and the kind's presets.
    const Preset& find(DeviceId kind, const std::string& name, const SourcePosition& where) const;
    // The first preset of this name of any kind, or nullptr.
    const Preset* findAnyKind(const std::string& name) const;

    // Kind by kind, in the kinds' order, presets by name.
    std::vector<const Preset*> list(std::optional<DeviceId> kind = std::nullopt) const;
    // What `songc presets [KIND]` prints: each preset with its settings. Throws
    // std::invalid_argument for an unknown kind name.
    std::string describe(const std::string& kindName) const;
    // Every preset in the preset file form (what `presets: FILE` reads), settings at the kind's
    // default left out: `songc presets --from FILE.ttl` writes a host's presets this way.
    std::string fileText() const;

private:
    void addPresets(std::vector<Preset> added);

    std::vector<Preset> presets;
};
