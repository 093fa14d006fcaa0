/*
 * Keeps named parameter settings for the device kinds, loaded from the embedded preset file, from
 * YAML files or from .ttl files. Each source is first turned into a list of presets and then
 * merged by addPresets, where a later preset replaces an earlier one of the same kind and name.
 * YAML text is checked completely before that merge, so an error in it leaves the library as it
 * was. Values are held as pairs of parameter index and normalised float, which applyTo copies into
 * a device's chunk. The listing methods share the order made by list(), and fileText writes the
 * library back in the YAML form that addText reads.
 */
#include "songc/format/PresetLibrary.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "devices/DeviceFactory.h"
#include "songc/format/EmbeddedFiles.h"
#include "songc/format/HostPresetFile.h"
#include "songc/format/ParamValue.h"
#include "songc/format/SourceFormat.h"
#include "songc/source/SourceContext.h"
#include "songc/source/YamlSyntaxError.h"

namespace {

constexpr const char* kBuiltInName = "presets.yaml";
// Presets are a few lines each; a bound keeps a mistaken path (a disk image) from being read.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{16} << 20;

using sourceformat::deviceKindNamed;
using sourceformat::deviceKindNames;

}  // namespace

// Overwrites just the parameters the preset names; the others keep what the chunk already holds.
void Preset::applyTo(std::vector<std::uint8_t>& chunk) const {
    // The chunk is treated as four-byte floats whose last slot is not a parameter and must stay
    // untouched: 40 bytes give 40 / 4 - 1 = 9 writable values, indexes 0 to 8. The size test keeps
    // the unsigned subtraction from wrapping on a chunk under 4 bytes.
    const std::size_t floats = chunk.size() < 4 ? 0 : chunk.size() / 4 - 1;
    // Indexes outside the chunk are skipped silently. The copy goes through memcpy because the
    // byte buffer need not be aligned for floats.
    for (const auto& [index, value] : values)
        if (index >= 0 && static_cast<std::size_t>(index) < floats)
            std::memcpy(chunk.data() + 4 * index, &value, 4);
}

PresetLibrary PresetLibrary::builtIn() {
    const EmbeddedFile* file = EmbeddedFiles::find(kBuiltInName);
    // Line and column 0 stand for "no place in the file", as they do for nodes without a mark in
    // addText.
    if (!file) throw SourceError({kBuiltInName, 0, 0}, "songc was built without its presets");
    PresetLibrary library;
    // Warnings about the built-in presets are dropped, since the user of a song cannot act on
    // them; errors still throw.
    Diagnostics ignored;
    library.addText(std::string(file->text()), kBuiltInName, ignored);
    return library;
}

// Errors about the file itself are reported at where, the place that asked for it, while errors in
// its YAML content carry positions inside the preset file.
void PresetLibrary::addFile(const std::string& path, const SourcePosition& where,
                            Diagnostics& diagnostics) {
    // The overloads taking an error code report failures through it instead of throwing
    // filesystem_error, so the user gets a SourceError with a position.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw SourceError(where, "preset file '" + path + "' " +
                                     (std::filesystem::exists(path, error)
                                          ? "is not a regular file"
                                          : "not found (a relative path is read from the "
                                            "source's folder)"));
    const auto size = std::filesystem::file_size(path, error);
    // The bound is tested before the format is chosen, so it covers .ttl files as well. A file of
    // exactly 16 MiB (16777216 bytes) is still accepted.
    if (error || size > kMaxFileBytes)
        throw SourceError(where, "preset file '" + path + "' is larger than " +
                                     std::to_string(kMaxFileBytes >> 20) + " MiB");
    // These files skip addText and its checks, and their presets go straight to the merge. The
    // comparison is case-sensitive, so another spelling of the extension is read as YAML.
    if (std::filesystem::path(path).extension() == ".ttl") {
        addPresets(HostPresetFile::read(path));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // A file that grows while it is read is taken as it was: the bound holds.
    if (!in.read(text.data(), static_cast<std::streamsize>(size)))
        throw SourceError(where, "cannot read preset file '" + path + "'");
    addText(text, path, diagnostics);
}

// Expects three levels: device kind, preset name, parameter name with its value. The first error
// throws; warnings are collected in diagnostics and do not stop the reading.
void PresetLibrary::addText(const std::string& text, const std::string& fileName,
                            Diagnostics& diagnostics) {
    // yaml-cpp counts lines and columns from 0 and messages count from 1. A negative line means
    // the node has no position.
    const auto at = [&](const YAML::Node& node) {
        const YAML::Mark mark = node.Mark();
        return mark.line < 0 ? SourcePosition{fileName, 0, 0}
                             : SourcePosition{fileName, mark.line + 1, mark.column + 1};
    };
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::ParserException& e) {
        throw YamlSyntaxError::translate(e, text, fileName);
    } catch (const YAML::Exception& e) {
        throw SourceError({fileName, e.mark.line + 1, e.mark.column + 1}, e.msg);
    }
    // An empty file, or one with nothing but comments, is valid and adds nothing.
    if (root.IsNull()) return;
    if (!root.IsMap())
        throw SourceError(at(root), "a preset file maps device kinds to their presets");
    // New presets are gathered here and not in the library, so that a later error cannot leave
    // half a file merged.
    std::vector<Preset> added;
    // Lives across the whole file, so a preset repeated under a second block of the same kind is
    // caught too. Within one file a repeat is an error, whereas across files it means replacement.
    std::map<std::pair<int, std::string>, std::size_t> addedByName;  // kind and name -> in added
    for (auto kindIt = root.begin(); kindIt != root.end(); ++kindIt) {
        const std::string kindName = kindIt->first.Scalar();
        const auto kind = deviceKindNamed(kindName);
        if (!kind)
            throw SourceError(at(kindIt->first),
                              "unknown device kind '" + kindName + "'" +
                                  SourceContext::suggestion(kindName, deviceKindNames()) +
                                  "; the kinds are " + SourceContext::joined(deviceKindNames()));
        const auto table = deviceParams(*kind);
        if (!kindIt->second.IsMap())
            throw SourceError(at(kindIt->second),
                              "the presets of " + kindName + " map preset names to params");
        // A kind without parameters may still appear with an empty map; an error is raised once it
        // holds a preset.
        if (table.empty() && kindIt->second.size() > 0)
            throw SourceError(at(kindIt->first), kindName + " has no parameters to preset");
        // Kept in table order, because the position of a name in this list is used below as the
        // parameter's index in the table.
        std::vector<std::string> paramNames;
        for (const ParamInfo& info : table) paramNames.emplace_back(info.name);
        for (auto presetIt = kindIt->second.begin(); presetIt != kindIt->second.end(); ++presetIt) {
            Preset preset;
            preset.kind = *kind;
            preset.name = presetIt->first.Scalar();
            preset.position = at(presetIt->first);
            if (preset.name.empty() || preset.name.find_first_of(" \t") != std::string::npos)
                throw SourceError(preset.position, "a preset name is one word");
            // added.size() is the index this preset will get when it is pushed at the end of the
            // loop body, so nothing else may be pushed to added in between.
            const auto [first, isNew] = addedByName.emplace(
                std::make_pair(static_cast<int>(*kind), preset.name), added.size());
            if (!isNew)
                throw SourceError(preset.position, "a second " + kindName + " preset named '" +
                                                       preset.name + "' (the first is at " +
                                                       added[first->second].position.toString() +
                                                       ")");
            const YAML::Node params = presetIt->second;
            // A name with nothing after it is allowed and gives a preset without values, which
            // describe shows as the kind's defaults.
            if (!params.IsMap() && !params.IsNull())
                throw SourceError(
                    at(params), "preset '" + preset.name + "' must map parameter names to values");
            // Holds the indexes already set in this preset, so a repeated parameter is reported
            // instead of the later value quietly winning.
            std::set<int> seen;
            for (auto it = params.begin(); params.IsMap() && it != params.end(); ++it) {
                const std::string paramName = it->first.Scalar();
                const auto found = std::find(paramNames.begin(), paramNames.end(), paramName);
                if (found == paramNames.end())
                    throw SourceError(at(it->first),
                                      "unknown parameter '" + paramName + "' of " + kindName +
                                          SourceContext::suggestion(paramName, paramNames) +
                                          "; its parameters are " +
                                          SourceContext::joined(paramNames));
                const int index = static_cast<int>(found - paramNames.begin());
                if (!seen.insert(index).second)
                    throw SourceError(at(it->first),
                                      "parameter '" + paramName + "' is given twice");
                if (!it->second.IsScalar())
                    throw SourceError(at(it->second),
                                      "value of " + paramName + " must be a single value");
                // Declared outside the try block so that the result is still there for the warning
                // and the stored value. The catch turns a ValueError, which knows no position,
                // into a SourceError at the value's node.
                ParsedParam parsed;
                try {
                    parsed = parseParamValue(table[index], it->second.Scalar(),
                                             it->second.Tag() == "!raw");
                } catch (const ValueError& e) {
                    throw SourceError(at(it->second), e.what());
                }
                if (!parsed.warning.empty()) diagnostics.warn(at(it->second), parsed.warning);
                preset.values.emplace_back(index, parsed.normalised);
            }
            added.push_back(std::move(preset));
        }
    }
    addPresets(std::move(added));
}

// Expects presets whose kinds and parameter indexes were already settled by the reader; nothing is
// checked here.
void PresetLibrary::addPresets(std::vector<Preset> added) {
    // A preset of a kind and name already known replaces it; looked up by name, so that a large
    // file takes time in proportion to its size.
    std::map<std::pair<int, std::string>, std::size_t> known;
    // The map holds indexes and not pointers or iterators, because presets grows in the loop
    // below.
    for (std::size_t i = 0; i < presets.size(); ++i)
        known.emplace(std::make_pair(static_cast<int>(presets[i].kind), presets[i].name), i);
    for (Preset& preset : added) {
        const auto same = known.find(std::make_pair(static_cast<int>(preset.kind), preset.name));
        if (same != known.end()) {
            // The preset is replaced as a whole and keeps its place: parameters set just by the
            // old one are gone, not merged.
            presets[same->second] = std::move(preset);
        } else {
            // The key copies the name and presets.size() is read before the push, so this must
            // come before the preset is moved from. Registering it also lets a repeat later in
            // added replace it.
            known.emplace(std::make_pair(static_cast<int>(preset.kind), preset.name),
                          presets.size());
            presets.push_back(std::move(preset));
        }
    }
}

const Preset& PresetLibrary::find(DeviceId kind, const std::string& name,
                                  const SourcePosition& where) const {
    // Gathered during the search so that a failure can suggest a similar name and list the presets
    // of this kind. On success the list is thrown away.
    std::vector<std::string> names;
    for (const Preset& p : presets) {
        if (p.kind != kind) continue;
        if (p.name == name) return p;
        names.push_back(p.name);
    }
    const std::string kindName = deviceKindName(static_cast<int>(kind));
    throw SourceError(where,
                      "unknown preset '" + name + "' of " + kindName +
                          SourceContext::suggestion(name, names) +
                          (names.empty() ? "; " + kindName + " has no presets"
                                         : "; its presets are " + SourceContext::joined(names)));
}

// If several kinds have a preset of this name, the one with the lowest kind number is returned,
// because list() sorts by kind first. Returns null when there is none.
const Preset* PresetLibrary::findAnyKind(const std::string& name) const {
    for (const Preset* p : list())
        if (p->name == name) return p;
    return nullptr;
}

// The pointers refer to the library's own presets, so do not keep them across a call that adds
// presets, which can overwrite or move what they point to.
std::vector<const Preset*> PresetLibrary::list(std::optional<DeviceId> kind) const {
    std::vector<const Preset*> out;
    for (const Preset& p : presets)
        if (!kind || p.kind == *kind) out.push_back(&p);
    std::stable_sort(out.begin(), out.end(), [](const Preset* a, const Preset* b) {
        if (a->kind != b->kind) return static_cast<int>(a->kind) < static_cast<int>(b->kind);
        return a->name < b->name;
    });
    return out;
}

// Relies on list() putting the presets of one kind next to each other, so that each kind's heading
// is written once.
std::string PresetLibrary::fileText() const {
    std::string out;
    int lastKind = -1;
    for (const Preset* p : list()) {
        if (static_cast<int>(p->kind) != lastKind) {
            lastKind = static_cast<int>(p->kind);
            out += std::string(deviceKindName(lastKind)) + ":\n";
        }
        const auto table = deviceParams(p->kind);
        std::string settings;
        for (const auto& [index, value] : p->values) {
            // An index beyond the kind's table has no name to write it under and is left out.
            if (index < 0 || index >= static_cast<int>(table.size())) continue;
            // Values equal to the default are omitted. The bits are compared, so a -0.0 against a
            // default of 0.0 is still written.
            if (std::memcmp(&value, &table[index].defaultValue, sizeof value) == 0) continue;
            const FormattedParam text = formatParamValue(table[index], value);
            settings += "    " + std::string(table[index].name) + ": " + (text.raw ? "!raw " : "") +
                        text.text + "\n";
        }
        // A preset with nothing left to write becomes an explicit empty map, which addText accepts
        // as a preset without values.
        out += "  " + p->name + ":" + (settings.empty() ? " {}\n" : "\n" + settings);
    }
    return out;
}

// An empty kindName describes the presets of all kinds; an unknown one throws
// std::invalid_argument with a suggestion.
std::string PresetLibrary::describe(const std::string& kindName) const {
    std::optional<DeviceId> kind;
    if (!kindName.empty()) {
        kind = deviceKindNamed(kindName);
        if (!kind)
            throw std::invalid_argument("unknown device kind '" + kindName + "'" +
                                        SourceContext::suggestion(kindName, deviceKindNames()) +
                                        "; the kinds are " +
                                        SourceContext::joined(deviceKindNames()));
    }
    std::ostringstream out;
    int lastKind = -1;
    for (const Preset* p : list(kind)) {
        if (static_cast<int>(p->kind) != lastKind) {
            lastKind = static_cast<int>(p->kind);
            // tellp() is 0 until something has been written, so the blank line comes between kinds
            // and not before the first.
            out << (out.tellp() > 0 ? "\n" : "") << deviceKindName(lastKind) << "\n";
        }
        const auto table = deviceParams(p->kind);
        std::string settings;
        for (const auto& [index, value] : p->values) {
            const FormattedParam text = formatParamValue(table[index], value);
            settings += (settings.empty() ? "" : ", ") + std::string(table[index].name) + " " +
                        (text.raw ? "!raw " : "") + text.text;
        }
        out << "  " << p->name << ": " << (settings.empty() ? "the kind's defaults" : settings)
            << "\n";
    }
    // lastKind is still -1 when the loop printed nothing. The message appears just for a named
    // kind; an empty library described as a whole gives an empty string.
    if (kind && lastKind < 0) out << kindName << " has no presets\n";
    return out.str();
}
