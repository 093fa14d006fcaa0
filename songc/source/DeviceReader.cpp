/*
 * Turns one YAML device node into a DeviceRecord, a type byte and a chunk of bytes, by one of
 * three paths: hex given as the chunk, a recording read through samples, or the kind's default
 * chunk overlaid by a preset and then by params. Bad input goes to context.fail with the node at
 * fault, while legal but doubtful input only warns. Preset files have to be added before the
 * devices that name their presets are read, since read looks a preset up at once. Parameters are
 * floats of four bytes each from the start of the chunk, and a parameter's index gives both its
 * place there and its row in the kind's table.
 */
#include "songc/source/DeviceReader.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "devices/DeviceFactory.h"
#include "songc/format/ParamValue.h"
#include "songc/format/SourceValues.h"

namespace {

using sourcevalues::parseQuantity;
using namespace sourceformat;

// Parameters whose value is legal but makes a kind misbehave: { kind, parameter, value, why }.
struct Hazard {
    DeviceId kind;
    // Spelled as in the kind's parameter table, since checkHazard compares the two names.
    std::string_view param;
    // Compared with the normalised value, not with the text written in the source.
    float value;
    // Ends a warning that begins with kind, parameter and value, so it starts with a verb.
    std::string_view why;
};
// Values match by exact float equality: 0.001 does not count as 0.
constexpr Hazard kHazards[] = {
    {DeviceId::Distortion, "level", 0.0f,
     "silences the device: the clip level divides the signal, and a level of 0 leaves "
     "nothing to hear"},
};

// Two digits make a byte, the high half first: "3F a0" gives 0x3F and 0xA0. White space may stand
// anywhere, even inside a pair. ok ends up false on any other character or on an odd number of
// digits; empty text gives no bytes with ok true.
std::vector<std::uint8_t> hexBytes(const std::string& text, bool& ok) {
    std::vector<std::uint8_t> out;
    // The first digit of a pair while it waits for the second, or -1 between pairs.
    int high = -1;
    ok = true;
    for (char c : text) {
        // The cast is needed because isspace is undefined for negative char values.
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else {
            ok = false;
            return out;
        }
        if (high < 0) {
            high = v;
        } else {
            // '3' then 'F' gives 3 << 4 | 15 = 63.
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    ok = high < 0;
    return out;
}

}  // namespace

// An absolute file name replaces the base folder, as the path operator / does.
void DeviceReader::addPresetFile(const YAML::Node& node) {
    // Read from the source's folder, and followed by a rebuild or --watch as the source is.
    const std::string path =
        (std::filesystem::path(context.baseDir()) / context.name(node, "presets")).string();
    presets.addFile(path, context.at(node), context.messages());
    context.addInput(path);
}

// The entry is appended before the chunk is built, so entries holds the device whichever of the
// paths below returns the record.
DeviceRecord DeviceReader::read(const YAML::Node& node, std::vector<Entry>& entries) {
    context.checkKeys(node, "a device",
                      {"kind", "name", "preset", "params", "sample", "maxSamples", "chunk"});
    if (!node["kind"]) context.fail(node, "a device needs a kind");
    const std::string kindName = context.name(node["kind"], "device kind");
    const std::optional<DeviceId> named = deviceKindNamed(kindName);
    if (!named) {
        const std::vector<std::string> kinds = deviceKindNames();
        context.fail(node["kind"], "unknown device kind '" + kindName + "'" +
                                       context.suggestion(kindName, kinds) + "; the kinds are " +
                                       context.joined(kinds));
    }
    const DeviceId kind = *named;
    Entry entry{node["name"] ? context.name(node["name"], "device name") : kindName, kind,
                context.at(node)};
    // Only a name written out must be new to the track. Two unnamed devices of one kind may both
    // go by the kind's name, but a written name that equals such a default fails.
    for (const Entry& other : entries)
        if (other.name == entry.name && node["name"])
            context.fail(node["name"], "the track already has a device named '" + entry.name + "'");
    entries.push_back(entry);

    DeviceRecord record;
    record.type = static_cast<std::uint8_t>(kind);
    // Hex is stored as given: beyond the digits, nothing here compares its length or values with
    // what the kind expects, and no hazard check runs. That is why the keys that would alter the
    // chunk are refused beside it.
    if (const YAML::Node chunk = node["chunk"]) {
        for (const char* other : {"params", "preset", "sample", "maxSamples"})
            if (node[other])
                context.fail(node[other],
                             std::string("a device given by its chunk takes no ") + other);
        bool ok = false;
        record.chunk = hexBytes(context.scalar(chunk, "chunk"), ok);
        if (!ok) context.fail(chunk, "chunk must be pairs of hexadecimal digits");
        // The device is created only to learn whether this build has the kind; lacking it is a
        // warning here, not a failure.
        if (!createDevice(kind))
            context.warn(context.at(node),
                         "device kind " + kindName +
                             " is not available in this build; the player cannot load this song "
                             "until it is");
        return record;
    }

    // The preset's values go into the default chunk; the params given beside it then override.
    const Preset* preset = node["preset"]
                               ? &presets.find(kind, context.name(node["preset"], "preset"),
                                               context.at(node["preset"]))
                               : nullptr;
    if (kind == DeviceId::GsmSampler) {
        record.chunk = samples.read(node);
        return record;
    }
    if (node["sample"] || node["maxSamples"])
        context.fail(node["sample"] ? node["sample"] : node["maxSamples"],
                     "only a GsmSampler takes a sample");

    record.chunk = defaultChunk(kind, node["kind"]);
    if (preset) preset->applyTo(record.chunk);
    if (const YAML::Node params = node["params"]) {
        readParams(params, kind, kindName, record.chunk);
        return record;
    }
    // A kind's defaults may be a hazard themselves; given values are checked as they are read.
    const int paramCount = static_cast<int>((record.chunk.size() - 4) / 4);
    // The chunk already holds the preset's values, so these are checked along with the defaults.
    for (int i = 0; i < paramCount; ++i) {
        float value;
        // Copying the bytes avoids reading them through a float pointer, which alignment and
        // aliasing rules forbid.
        std::memcpy(&value, record.chunk.data() + 4 * i, 4);
        checkHazard(kind, i, value, context.at(node));
    }
    return record;
}

// The first paramCount values of the chunk are parameters; "#index" reaches those the table
// does not name.
void DeviceReader::readParams(const YAML::Node& params, DeviceId kind, const std::string& kindName,
                              std::vector<std::uint8_t>& chunk) {
    // The last four bytes are not counted as a parameter: a chunk of 20 bytes gives (20 - 4) / 4 =
    // 4 parameters, indices 0 to 3.
    const int paramCount = static_cast<int>((chunk.size() - 4) / 4);
    const auto table = deviceParams(kind);
    std::vector<std::string> names;
    for (const ParamInfo& info : table) names.emplace_back(info.name);
    if (!params.IsMap()) context.fail(params, "params must map parameter names to values");
    // Holds indices rather than names, so a parameter set once by name and once as "#index" is
    // caught as a repeat.
    std::set<int> seen;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const std::string paramName = context.name(it->first, "parameter name");
        // Stays -1 until a name or a valid number is found. names follows the table's order, so
        // the place of a match is the parameter's index.
        int index = -1;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == paramName) index = static_cast<int>(i);
        if (index < 0) {
            // "#7" addresses a parameter by index (for values beyond the table).
            const auto q = paramName[0] == kParamIndexPrefix ? parseQuantity(paramName.substr(1))
                                                             : std::nullopt;
            // The number must be whole, without a suffix and below paramCount: with 4 parameters
            // "#3" is accepted, while "#4" and "#1.5" leave index at -1 and fail below.
            if (q && q->exact && q->exact->den == 1 && q->suffix.empty() && q->exact->num >= 0 &&
                q->exact->num < paramCount)
                index = static_cast<int>(q->exact->num);
        }
        if (index < 0)
            context.fail(it->first,
                         "unknown parameter '" + paramName + "' of " + kindName +
                             context.suggestion(paramName, names) +
                             (names.empty() ? std::string("; it has none")
                                            : "; its parameters are " + context.joined(names)));
        if (!seen.insert(index).second)
            context.fail(it->first, "parameter '" + paramName + "' is given twice");
        // A bad value fails in here, before the chunk is changed.
        const float value = paramValue(it->second, kind, index, paramName);
        // Index 2 fills bytes 8 to 11.
        std::memcpy(chunk.data() + 4 * index, &value, 4);
    }
}

// The chunk comes from the free function of the same name, which is given the song's sample rate
// and tempo. An empty result is reported at where, the node that named the kind.
std::vector<std::uint8_t> DeviceReader::defaultChunk(DeviceId kind, const YAML::Node& where) const {
    auto chunk = sourceformat::defaultChunk(kind, context.header.sampleRate, context.header.tempo);
    if (!chunk)
        context.fail(where,
                     std::string("device kind ") + deviceKindName(static_cast<int>(kind)) +
                         " is not available in this build (give its chunk as hex with 'chunk:' to "
                         "use it anyway)");
    return std::move(*chunk);
}

void DeviceReader::checkHazard(DeviceId kind, int index, float value,
                               const SourcePosition& position) const {
    const auto table = deviceParams(kind);
    // Beyond the table there is no name to compare, so a value set there by "#index" goes
    // unchecked.
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return;
    for (const Hazard& h : kHazards)
        if (h.kind == kind && table[index].name == h.param && value == h.value)
            context.warn(position, std::string(deviceKindName(static_cast<int>(kind))) + " " +
                                       std::string(h.param) + " " +
                                       sourcevalues::formatFloat(value) + " " + std::string(h.why));
}

// Reads the text by the table's row for index, or by parseNormalised when the index lies beyond
// the table. Both ways lead to the same normalised form, which readParams stores in the chunk.
float DeviceReader::paramValue(const YAML::Node& node, DeviceId kind, int index,
                               const std::string& paramName) {
    const std::string text = context.scalar(node, "value of " + paramName);
    const bool raw = node.Tag() == kRawTag;
    // yaml-cpp reports "?" as the tag of a plain scalar and "!" for a quoted one, so both pass as
    // untagged.
    if (!node.Tag().empty() && node.Tag() != kRawTag && node.Tag() != "?" && node.Tag() != "!")
        context.fail(node, "unknown tag '" + node.Tag() + "' (only !raw is known)");
    const auto table = deviceParams(kind);
    ParsedParam parsed;
    try {
        parsed = static_cast<std::size_t>(index) < table.size()
                     ? parseParamValue(table[index], text, raw)
                     : parseNormalised(paramName, text, raw);
    } catch (const ValueError& e) {
        // The parsers know no source position; the failure gets it from the node.
        context.fail(node, e.what());
    }
    if (!parsed.warning.empty()) context.warn(context.at(node), parsed.warning);
    checkHazard(kind, index, parsed.normalised, context.at(node));
    return parsed.normalised;
}
