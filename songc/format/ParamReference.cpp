/*
 * Turns the device kinds' parameter tables into a readable reference, as aligned plain text or as
 * Markdown. Both outputs go through rowsOf, which formats a kind's table into rows of finished
 * strings, so they show the same ranges, defaults and meanings and differ just in layout. The
 * explanations come from a small table in meanings(), looked up by kind and parameter name; a
 * parameter without an entry gets an empty text. Nothing is cached: the rows are rebuilt from the
 * device tables on each call.
 */
#include "songc/format/ParamReference.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/Reverb.h"
#include "songc/format/ParamValue.h"
#include "songc/format/SourceFormat.h"
#include "songc/format/SourceValues.h"
#include "songc/source/SourceContext.h"

namespace {

// The views in param point at string literals, so they outlive the vector that meanings() returns
// by value.
struct Meaning {
    DeviceId kind;
    std::string_view param;  // a name, or a prefix ending in '*' for numbered oscillators
    std::string text;
};

// Built from the reverb's own size factors, so a changed factor or an added size shows up here
// without an edit.
std::string sizeMeaning() {
    std::string text;
    for (int size = 0; size < Reverb::kSizeCount; ++size)
        text += (size ? ", " : "") + std::to_string(size) + " = lines ×" +
                std::to_string(Reverb::kSizeFactors[size]);
    return text + " (longer lines: a larger room)";
}

// What discrete settings mean, and how blends read; the numbers follow the devices' enums.
std::vector<Meaning> meanings() {
    // Gives an enum value's number as text, so the legend follows the enum if its values are
    // reordered.
    auto n = [](auto e) { return std::to_string(static_cast<int>(e)); };
    return {
        {DeviceId::SubtractiveSynth, "osc*Shape",
         "0 = sawtooth … 1 = pulse of the oscillator's width; between: a blend"},
        {DeviceId::SubtractiveSynth, "filterType",
         n(StateVariableType::Lowpass) + " = lowpass, " + n(StateVariableType::Highpass) +
             " = highpass, " + n(StateVariableType::Bandpass) + " = bandpass, " +
             n(StateVariableType::Notch) + " = notch"},
        {DeviceId::FmSynth, "modulatorShape", "0 = sine … 1 = sine plus odd partials (brighter)"},
        {DeviceId::FmSynth, "carrierShape", "0 = sine … 1 = sine plus odd partials (brighter)"},
        {DeviceId::Distortion, "mode",
         n(DistortionMode::Fold) + " = fold, " + n(DistortionMode::ScaledClip) +
             " = scaled clip, " + n(DistortionMode::Cube) + " = cube"},
        {DeviceId::Distortion, "level", "output level; 0 gives silence"},
        {DeviceId::Reverb, "size", sizeMeaning()},
        {DeviceId::Compressor, "sideChain",
         "0 = off (the track's own sound drives it), 1 = on (the side-chain pair drives it)"},
    };
}

// Returns the first entry of the kind that fits the name, either exactly or through its '*', and
// an empty string when none does.
std::string meaningOf(DeviceId kind, std::string_view name) {
    for (const Meaning& m : meanings()) {
        if (m.kind != kind) continue;
        if (m.param == name) return m.text;
        // The '*' may stand in the middle and must cover at least one character. For "osc*Shape"
        // the star is at 3, so "osc2Shape" (9 characters, more than 8) passes with the head "osc"
        // and the five-character tail "Shape", while "oscShape" (8) is refused. The length test
        // comes first so that head and tail cannot overlap in a short name.
        const std::size_t star = m.param.find('*');
        if (star != std::string_view::npos && name.size() > m.param.size() - 1 &&
            name.substr(0, star) == m.param.substr(0, star) &&
            name.substr(name.size() - (m.param.size() - star - 1)) == m.param.substr(star + 1))
            return m.text;
    }
    return "";
}

struct Row {
    std::string index, name, unit, range, defaultValue, meaning;
};

std::vector<Row> rowsOf(DeviceId kind) {
    std::vector<Row> rows;
    const auto table = deviceParams(kind);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ParamInfo& info = table[i];
        Row row;
        row.index = std::to_string(i);
        row.name = std::string(info.name);
        // A physical range needs both directions of the mapping, the same condition
        // parseParamValue uses to read a bare number as physical. With either one absent the row
        // shows the normalised range.
        const bool mapped = info.toPhysical != nullptr && info.toNormalised != nullptr;
        if (mapped) {
            // The ends are ordered with min and max because a mapping may fall as the normalised
            // value rises.
            const double a = info.toPhysical(0.0f), b = info.toPhysical(1.0f);
            // unitSuffix returns the unit with a leading space, or nothing where it would only
            // repeat the name; the space is trimmed here because the renderers add their own.
            row.unit = sourcevalues::trim(unitSuffix(info));
            row.range = sourcevalues::decimalText(std::min(a, b), 6) + " .. " +
                        sourcevalues::decimalText(std::max(a, b), 6);
        } else {
            row.unit = "";
            row.range = "0 .. 1";
        }
        row.defaultValue = formatParamValue(info, info.defaultValue).text;
        row.meaning = meaningOf(kind, info.name);
        rows.push_back(row);
    }
    return rows;
}

// Throws std::invalid_argument listing the known kinds when the name matches none.
DeviceId kindNamed(const std::string& name) {
    if (const std::optional<DeviceId> kind = sourceformat::deviceKindNamed(name)) return *kind;
    throw std::invalid_argument("no device kind named '" + name + "'; the kinds are " +
                                SourceContext::joined(sourceformat::deviceKindNames()));
}

std::string kindText(DeviceId kind) {
    const std::vector<Row> rows = rowsOf(kind);
    std::string out = deviceKindName(static_cast<int>(kind));
    if (rows.empty()) return out + ": no parameters (a sampler plays its recording)\n";
    out += "\n";
    // The starting widths are the lengths of the headings "name" and "range", so short tables
    // still line up under them.
    std::size_t nameWidth = 4, rangeWidth = 5;
    for (const Row& r : rows) {
        nameWidth = std::max(nameWidth, r.name.size());
        rangeWidth = std::max(rangeWidth, r.range.size() + 1 + r.unit.size());
    }
    // Holds the table columns alone; snprintf cuts a longer line to fit. The meaning is appended
    // to the string directly, so its length is not bounded by this buffer.
    char line[512];
    std::snprintf(line, sizeof line, "  %3s  %-*s  %-*s  %s\n", "#", static_cast<int>(nameWidth),
                  "name", static_cast<int>(rangeWidth), "range", "default");
    out += line;
    for (const Row& r : rows) {
        const std::string range = r.unit.empty() ? r.range : r.range + " " + r.unit;
        std::snprintf(line, sizeof line, "  %3s  %-*s  %-*s  %s\n", r.index.c_str(),
                      static_cast<int>(nameWidth), r.name.c_str(), static_cast<int>(rangeWidth),
                      range.c_str(), r.defaultValue.c_str());
        out += line;
        // The meaning goes on its own line, indented to where the range column starts: with a name
        // width of 10 that is 2 + 3 + 2 + 10 + 2 = 19 spaces.
        if (!r.meaning.empty())
            out += std::string(2 + 3 + 2 + nameWidth + 2, ' ') + r.meaning + "\n";
    }
    return out;
}

}  // namespace

std::string ParamReference::text(const std::string& kind) {
    if (!kind.empty()) return kindText(kindNamed(kind));
    std::string out;
    // Kind numbers are taken to run from 0 to kDeviceKindCount - 1 without gaps; a blank line
    // separates the kinds.
    for (int k = 0; k < kDeviceKindCount; ++k)
        out += (k ? "\n" : "") + kindText(static_cast<DeviceId>(k));
    return out;
}

std::string ParamReference::markdown() {
    std::string out =
        "# Device parameters\n\n"
        "Generated by `songc params --markdown > docs/params.md` from the devices' parameter "
        "tables; a test fails when it is out of date. A value is written as its physical value "
        "with the unit shown (`800 Hz`, `-6 dB`, a bare number where the range has no unit), "
        "or for any parameter as a percentage of its range (`45%`). Parameters without a unit "
        "take a normalised value 0..1.\n";
    for (int k = 0; k < kDeviceKindCount; ++k) {
        const auto kind = static_cast<DeviceId>(k);
        out += std::string("\n## ") + deviceKindName(k) + "\n\n";
        const std::vector<Row> rows = rowsOf(kind);
        // A kind without parameters gets a sentence instead of a table that has a heading and no
        // rows.
        if (rows.empty()) {
            out += "No parameters: a sampler plays its recording (`sample:`).\n";
            continue;
        }
        out += "| # | name | range | default | settings |\n|---|---|---|---|---|\n";
        for (const Row& r : rows)
            out += "| " + r.index + " | `" + r.name + "` | " + r.range +
                   (r.unit.empty() ? "" : " " + r.unit) + " | " + r.defaultValue + " | " +
                   r.meaning + " |\n";
    }
    return out;
}
