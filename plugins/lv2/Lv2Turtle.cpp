/*
 * Generates the Turtle texts of the LV2 bundle as strings: the manifest, a description per plugin
 * and the presets. Ports, ranges and indices come from Lv2Ports, while descriptions and the labels
 * of discrete values come from ParamMeanings. The manifest points to the other texts by file name
 * and URI, so fileOf, presetUri and Lv2Ports::uri are the shared source of those names. Every text
 * starts with the same prefix block, and the helpers return fragments whose closing punctuation is
 * partly left to the caller.
 */
#include "plugins/lv2/Lv2Turtle.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DeviceKind.h"
#include "plugins/lv2/Lv2Ports.h"
#include "songc/format/ParamMeanings.h"
#include "songc/format/PresetLibrary.h"

namespace {

const char* const kPrefixes =
    "@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:   <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch:  <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state:  <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time:   <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work:   <http://lv2plug.in/ns/ext/worker#> .\n\n";

// A float as Turtle's decimal or double, with the digits that give back the same float.
std::string number(float value) {
    char text[48];
    // Nine significant digits are enough to tell any two 32-bit floats apart, so reading the text
    // back gives the same value.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string out = text;
    // Without a point or an exponent Turtle reads the number as an integer, so 120 is written as
    // 120.0.
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    // Large or tiny values may come out with an exponent but no point; 1e+10 becomes 1.0e+10.
    if (out.find_first_of("eE") != std::string::npos && out.find('.') == std::string::npos)
        out.insert(out.find_first_of("eE"), ".0");
    return out;
}

// Makes a Turtle string literal by putting a backslash before each quote and backslash. Line
// breaks pass through unchanged and are not allowed in this short form, so the text must be a
// single line.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string uriRef(const std::string& uri) { return "<" + uri + ">"; }

// The LV2 class of each effect kind, beside lv2:Plugin.
const char* pluginClass(const DeviceKind& row) {
    if (row.instrument) return "lv2:InstrumentPlugin";
    static const std::map<DeviceId, const char*> classes = {
        {DeviceId::Distortion, "lv2:DistortionPlugin"}, {DeviceId::Equalizer, "lv2:EQPlugin"},
        {DeviceId::BitCrusher, "lv2:DistortionPlugin"}, {DeviceId::StereoDelay, "lv2:DelayPlugin"},
        {DeviceId::Compressor, "lv2:CompressorPlugin"}, {DeviceId::Reverb, "lv2:ReverbPlugin"},
    };
    // A kind without an entry is described as a utility plugin, so a new effect works without a
    // change here but needs an entry to get a more specific class.
    const auto found = classes.find(row.id);
    return found == classes.end() ? "lv2:UtilityPlugin" : found->second;
}

// The units the LV2 units vocabulary names; the others get a unit of their own.
std::string unitOf(std::string_view unit) {
    if (unit == "Hz") return "units:hz";
    if (unit == "ms") return "units:ms";
    if (unit == "dB") return "units:db";
    if (unit == "semitones") return "units:semitone12TET";
    // These units are written as an inline node carrying its own label, symbol and display
    // pattern; for voices the pattern is "%f voices".
    if (unit == "voices" || unit == "steps" || unit == "rad/s") {
        const std::string u(unit);
        return "[ a units:Unit ; rdfs:label " + quoted(u) + " ; units:symbol " + quoted(u) +
               " ; units:render " + quoted("%f " + u) + " ]";
    }
    // An empty result tells controlPort to leave the unit out, as happens for settings such as
    // "type" or "mode".
    return "";
}

// Discrete settings listed as named choices.
bool isEnumeration(std::string_view unit) {
    return unit == "type" || unit == "mode" || unit == "on/off";
}

// "0 = fold, 1 = scaled clip, 2 = cube; ..." -> {0: fold, 1: scaled clip, 2: cube}: the part
// before the first ';', each "N = label", the label ending before a bracket.
std::map<int, std::string> labelsOf(const std::string& heard) {
    std::map<int, std::string> labels;
    // Without a semicolon find gives npos, and substr then takes the whole text.
    const std::string list = heard.substr(0, heard.find(';'));
    std::size_t start = 0;
    while (start < list.size()) {
        // Items are split at a comma followed by a space, so a label cannot contain one: "0 =
        // soft, warm" gives 0 the label "soft", and "warm" is dropped because it has no equals
        // sign.
        std::size_t end = list.find(", ", start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        const std::size_t eq = item.find(" = ");
        if (eq != std::string::npos) {
            std::string label = item.substr(eq + 3);
            // A remark in brackets is cut off, so "1 = hall (long)" gives the label "hall".
            label = label.substr(0, label.find(" ("));
            try {
                // An item whose left side does not start with a number makes stoi throw and is
                // skipped. If a number appears twice, the later label replaces the earlier one.
                labels[std::stoi(item.substr(0, eq))] = label;
            } catch (const std::exception&) {
            }
        }
        // Skips the comma and the space. After the last item end is the list's size, so start
        // passes it and the loop stops.
        start = end + 2;
    }
    return labels;
}

// Writes one control port as a bracketed node without the separator after it, which plugin() adds.
// info is the port's table row, or null for a port that has none, which in the Lv2Ports layout is
// the delay's tempo.
std::string controlPort(DeviceId kind, const ParamInfo* info, const Lv2Port& port, int index) {
    std::string out = "    [\n        a lv2:InputPort , lv2:ControlPort ;\n";
    out += "        lv2:index " + std::to_string(index) + " ;\n";
    out += "        lv2:symbol " + quoted(port.symbol) + " ;\n";
    out += "        lv2:name " + quoted(port.name) + " ;\n";
    out += "        lv2:default " + number(port.defaultValue) + " ;\n";
    out += "        lv2:minimum " + number(port.minimum) + " ;\n";
    out += "        lv2:maximum " + number(port.maximum) + " ;\n";
    // Properties are collected while the other lines are written, because they go out together as
    // one list at the end.
    std::vector<std::string> properties;
    if (port.integer) properties.push_back("lv2:integer");
    if (port.logarithmic) properties.push_back("pprops:logarithmic");
    if (info != nullptr) {
        const ParamMeaning meaning = ParamMeanings::of(kind, info->name);
        if (isEnumeration(info->unit)) {
            properties.push_back("lv2:enumeration");
            if (info->unit == "on/off") properties.push_back("lv2:toggled");
            const std::map<int, std::string> labels = labelsOf(meaning.heard);
            // Each whole number from minimum to maximum needs a label, so a range of 0..2 must
            // have labels for 0, 1 and 2. A gap throws rather than producing a choice without a
            // name, which means that widening a discrete range also requires extending its meaning
            // text.
            for (int v = static_cast<int>(port.minimum); v <= static_cast<int>(port.maximum); ++v) {
                const auto label = labels.find(v);
                if (label == labels.end())
                    throw std::logic_error(std::string(deviceKindName(static_cast<int>(kind))) +
                                           "." + port.symbol + ": no label for value " +
                                           std::to_string(v) + " in its meaning");
                out += "        lv2:scalePoint [ rdfs:label " + quoted(label->second) +
                       " ; rdf:value " + number(static_cast<float>(v)) + " ] ;\n";
            }
        }
        const std::string unit = unitOf(info->unit);
        if (!unit.empty()) out += "        units:unit " + unit + " ;\n";
        if (!meaning.what.empty())
            out += "        rdfs:comment " + quoted(meaning.what + "; " + meaning.heard) + " ;\n";
    } else {
        // A port without a table row has no unit or meaning to look up, so the tempo's are written
        // out here.
        out += "        units:unit units:bpm ;\n";
        out +=
            "        rdfs:comment \"the tempo the delay's steps follow when the host sends "
            "none\" ;\n";
    }
    // The first property brings the predicate and the rest follow after commas, as in
    // "lv2:portProperty lv2:integer , lv2:enumeration ;". With no properties nothing is written,
    // since a predicate needs an object.
    for (std::size_t i = 0; i < properties.size(); ++i)
        out += (i == 0 ? "        lv2:portProperty " : " , ") + properties[i];
    if (!properties.empty()) out += " ;\n";
    return out + "    ]";
}

}  // namespace

std::string Lv2Turtle::fileOf(DeviceId kind) {
    return std::string(deviceKindName(static_cast<int>(kind))) + ".ttl";
}

// The name is appended as it is, so it must only hold characters that are valid inside a URI. The
// manifest and the presets text both call this, which keeps the preset's two entries about the
// same subject.
std::string Lv2Turtle::presetUri(DeviceId kind, const std::string& name) {
    return Lv2Ports::uri(kind) + ":preset:" + name;
}

// Hosts read the manifest first to find what the bundle offers, then follow rdfs:seeAlso for the
// details. It therefore holds only types, the binary and those pointers.
std::string Lv2Turtle::manifest(const PresetLibrary& presets) {
    std::string out = kPrefixes;
    for (const DeviceKind& row : DeviceKind::all()) {
        out += uriRef(Lv2Ports::uri(row.id)) + "\n    a lv2:Plugin ;\n    lv2:binary <" + kBinary +
               "> ;\n    rdfs:seeAlso <" + fileOf(row.id) + "> .\n\n";
    }
    for (const Preset* p : presets.list()) {
        out += uriRef(presetUri(p->kind, p->name)) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
               uriRef(Lv2Ports::uri(p->kind)) + " ;\n    rdfs:seeAlso <" + kPresetsFile + "> .\n\n";
    }
    return out;
}

std::string Lv2Turtle::plugin(DeviceId kind) {
    const DeviceKind& row = *DeviceKind::find(static_cast<int>(kind));
    const auto table = row.params();
    // The same layout class defines the ports elsewhere, so the indices written below are
    // positions in its list and must not be computed any other way.
    const Lv2Ports layout(kind);
    std::string out = kPrefixes;
    // The sample is a parameter with a URI of its own, not a port. It is declared here as a
    // separate subject, and the plugin refers to it below through patch:writable.
    if (kind == DeviceId::GsmSampler)
        out += uriRef(Lv2Ports::sampleParameterUri()) +
               "\n    a lv2:Parameter ;\n    rdfs:label \"sample\" ;\n"
               "    rdfs:comment \"the recording the sampler plays: any audio file songc takes "
               "for sample:\" ;\n    rdfs:range atom:Path .\n\n";
    out += uriRef(Lv2Ports::uri(kind)) + "\n    a lv2:Plugin , " + pluginClass(row) + " ;\n";
    out += "    doap:name " + quoted(std::string("songsynth ") + row.name) + " ;\n";
    out += "    rdfs:comment " + quoted(ParamMeanings::kindSummary(kind)) + " ;\n";
    // The sampler exchanges patch messages, loads through the host's worker and keeps state, so it
    // cannot do without urid:map. For the other kinds the feature is optional.
    if (kind == DeviceId::GsmSampler) {
        out += "    lv2:optionalFeature lv2:isLive , work:schedule , state:mapPath ;\n";
        out += "    lv2:requiredFeature urid:map ;\n";
        out += "    lv2:extensionData work:interface , state:interface ;\n";
        out += "    patch:writable " + uriRef(Lv2Ports::sampleParameterUri()) + " ;\n";
    } else {
        out += "    lv2:optionalFeature lv2:isLive , urid:map ;\n";
    }
    out += "    lv2:port\n";
    const auto& ports = layout.ports();
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const Lv2Port& port = ports[p];
        const int index = static_cast<int>(p);
        if (port.type == Lv2Port::Type::Control) {
            // A param of -1 marks a port outside the table and must not be used as an index, so
            // null is passed instead.
            out += controlPort(kind, port.param >= 0 ? &table[port.param] : nullptr, port, index);
        } else if (port.type == Lv2Port::Type::Atom) {
            out += port.output ? "    [\n        a lv2:OutputPort , atom:AtomPort ;\n"
                               : "    [\n        a lv2:InputPort , atom:AtomPort ;\n";
            out += "        atom:bufferType atom:Sequence ;\n";
            // The message types follow the port's role: the sampler's output sends patch messages,
            // instrument inputs take MIDI, with patch messages added for the sampler, and the
            // remaining input takes the host's time position.
            if (port.role == Lv2Port::Role::Notify)
                out += "        atom:supports patch:Message ;\n";
            else if (row.instrument)
                out += std::string("        atom:supports midi:MidiEvent") +
                       (kind == DeviceId::GsmSampler ? " , patch:Message" : "") + " ;\n";
            else
                out += "        atom:supports time:Position ;\n";
            out += "        lv2:designation lv2:control ;\n";
            // A host may leave this port unconnected on an effect, so the plugin has to cope
            // without it; the tempo control port then still supplies a tempo.
            if (!row.instrument) out += "        lv2:portProperty lv2:connectionOptional ;\n";
            out += "        lv2:index " + std::to_string(index) + " ;\n";
            out += "        lv2:symbol " + quoted(port.symbol) + " ;\n";
            out += "        lv2:name " + quoted(port.name) + " ;\n    ]";
        } else {
            out += std::string("    [\n        a ") +
                   (port.output ? "lv2:OutputPort" : "lv2:InputPort") + " , lv2:AudioPort ;\n";
            if (port.role == Lv2Port::Role::SideChain)
                out += "        lv2:portProperty lv2:isSideChain ;\n";
            out += "        lv2:index " + std::to_string(index) + " ;\n";
            out += "        lv2:symbol " + quoted(port.symbol) + " ;\n";
            out += "        lv2:name " + quoted(port.name) + " ;\n    ]";
        }
        // A comma joins the port to the next one, and the full stop after the last ends the whole
        // plugin description. The audio outputs are in every layout, so the list is never empty
        // and the full stop is always written.
        out += p + 1 < ports.size() ? " ,\n" : " .\n";
    }
    return out;
}

std::string Lv2Turtle::presets(const PresetLibrary& library) {
    std::string out = kPrefixes;
    for (const Preset* p : library.list()) {
        const auto table = deviceParams(p->kind);
        std::vector<float> values(table.size());
        // Every value starts at the kind's default and the preset's own values are laid over it,
        // so loading a preset leaves no parameter at its previous setting. Indices outside the
        // table are ignored.
        for (std::size_t i = 0; i < table.size(); ++i) values[i] = table[i].defaultValue;
        for (const auto& [index, value] : p->values)
            if (index >= 0 && index < static_cast<int>(values.size())) values[index] = value;
        out += uriRef(presetUri(p->kind, p->name)) + "\n    a pset:Preset ;\n    lv2:appliesTo " +
               uriRef(Lv2Ports::uri(p->kind)) + " ;\n    rdfs:label " + quoted(p->name) + " ;\n";
        // A kind without parameters has nothing to list after lv2:port, so the statement is closed
        // here instead.
        if (table.empty()) {
            out += "    .\n\n";
            continue;
        }
        out += "    lv2:port";
        for (std::size_t i = 0; i < table.size(); ++i) {
            // Presets hold normalised values but the host sets ports, so each value goes through
            // portValueOf. The symbol is the table name, the same text Lv2Ports gives the port,
            // and that is how the host matches them.
            out += std::string(i == 0 ? "\n" : " ,\n") + "        [ lv2:symbol " +
                   quoted(table[i].name) + " ; pset:value " +
                   number(Lv2Ports::portValueOf(table[i], values[i])) + " ]";
        }
        out += " .\n\n";
    }
    return out;
}
