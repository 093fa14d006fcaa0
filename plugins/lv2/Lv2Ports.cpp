/*
 * Builds the list of LV2 ports for one device kind and converts values between the ports and the
 * parameter table. The constructor appends ports in a fixed order, and a port's place in the list
 * serves as its index in the generated Turtle, so inserting or reordering entries renumbers those
 * after them. The static conversions work on a table row alone: the constructor uses them for
 * ranges and defaults, and normalisedOf and portValueOf are meant to undo each other.
 */
#include "plugins/lv2/Lv2Ports.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "devices/DeviceKind.h"

namespace {

// Normalised values probed to decide whether a mapping only gives whole numbers.
constexpr int kWholeProbeSteps = 4000;
// Floats on each side of a physical value searched for one that gives the normalised value back.
constexpr int kNeighbourSteps = 16;

Lv2Port audio(Lv2Port::Role role, bool output, const char* symbol, const char* name, int channel) {
    Lv2Port port;
    port.type = Lv2Port::Type::Audio;
    port.role = role;
    port.output = output;
    port.symbol = symbol;
    port.name = name;
    port.channel = channel;
    return port;
}

bool isTimeOrFrequency(std::string_view unit) { return unit == "Hz" || unit == "ms"; }

}  // namespace

Lv2Ports::Lv2Ports(DeviceId kind) : kindId(kind) {
    // The result of find is dereferenced at once, so kind must have a row in the device table.
    const DeviceKind& row = *DeviceKind::find(static_cast<int>(kind));
    const auto table = row.params();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ParamInfo& info = table[i];
        Lv2Port port;
        port.param = static_cast<int>(i);
        port.symbol = std::string(info.name);
        port.name = std::string(info.name);
        if (info.toPhysical != nullptr && info.toNormalised != nullptr) {
            // A mapping may fall as the normalised value rises, so the two ends are sorted: ends
            // of 10 and 2 give the range 2..10. Only the ends are looked at, which relies on the
            // mapping having its extremes there. A row without both functions keeps the 0..1 range
            // of a fresh port.
            const double a = info.toPhysical(0.0f), b = info.toPhysical(1.0f);
            port.minimum = static_cast<float>(std::min(a, b));
            port.maximum = static_cast<float>(std::max(a, b));
            port.integer = wholeValued(info);
            // A logarithmic scale cannot include zero, so a time or frequency range starting at 0
            // stays linear.
            port.logarithmic = isTimeOrFrequency(info.unit) && port.minimum > 0.0f;
        }
        port.defaultValue = portValueOf(info, info.defaultValue);
        list.push_back(port);
    }
    if (kind == DeviceId::StereoDelay) {
        Lv2Port tempo;
        tempo.role = Lv2Port::Role::Tempo;
        tempo.symbol = "tempo";
        tempo.name = "tempo";
        tempo.minimum = kMinimumTempo;
        tempo.maximum = kMaximumTempo;
        tempo.defaultValue = kDefaultTempo;
        tempo.integer = true;
        list.push_back(tempo);
    }
    // An instrument takes its notes here, while the delay gets a port for the host's tempo; other
    // effects have no event input.
    if (row.instrument || kind == DeviceId::StereoDelay) {
        Lv2Port events;
        events.type = Lv2Port::Type::Atom;
        events.role = Lv2Port::Role::Events;
        events.symbol = row.instrument ? "midi_in" : "control";
        events.name = row.instrument ? "MIDI in" : "control";
        list.push_back(events);
    }
    if (kind == DeviceId::GsmSampler) {
        Lv2Port notify;
        notify.type = Lv2Port::Type::Atom;
        notify.role = Lv2Port::Role::Notify;
        notify.output = true;
        notify.symbol = "notify";
        notify.name = "notify";
        list.push_back(notify);
    }
    if (!row.instrument) {
        list.push_back(audio(Lv2Port::Role::AudioIn, false, "in_l", "in left", 0));
        list.push_back(audio(Lv2Port::Role::AudioIn, false, "in_r", "in right", 1));
    }
    if (kind == DeviceId::Compressor) {
        list.push_back(audio(Lv2Port::Role::SideChain, false, "sidechain_l", "side-chain left", 0));
        list.push_back(
            audio(Lv2Port::Role::SideChain, false, "sidechain_r", "side-chain right", 1));
    }
    list.push_back(audio(Lv2Port::Role::AudioOut, true, "out_l", "out left", 0));
    list.push_back(audio(Lv2Port::Role::AudioOut, true, "out_r", "out right", 1));
}

std::string Lv2Ports::uri(DeviceId kind) {
    return std::string("urn:songsynth:lv2:") + deviceKindName(static_cast<int>(kind));
}

float Lv2Ports::normalisedOf(const ParamInfo& info, const Lv2Port& port, float value) {
    // The negated test is true for NaN, where a plain less-than would let it through. With a range
    // of 2..10, both NaN and 1 become 2, and 15 becomes 10, so the mapping is only called with
    // values inside the range.
    if (!(value >= port.minimum)) value = port.minimum;  // NaN too
    if (value > port.maximum) value = port.maximum;
    if (info.toNormalised == nullptr) return value;
    return info.toNormalised(value);
}

float Lv2Ports::portValueOf(const ParamInfo& info, float normalised) {
    if (info.toPhysical == nullptr) return normalised;
    const float nearest = static_cast<float>(info.toPhysical(normalised));
    // The physical value rounded to a float may come back a step off; a neighbouring float
    // that comes back exactly is the better port value.
    float below = nearest, above = nearest;
    // Step 0 tests the nearest float itself, then each step moves one float outwards on both
    // sides, so up to 33 candidates are tried and the closest match wins. This calls toNormalised,
    // so a row with toPhysical needs both functions.
    for (int step = 0; step <= kNeighbourSteps; ++step) {
        if (info.toNormalised(above) == normalised) return above;
        if (info.toNormalised(below) == normalised) return below;
        above = std::nextafter(above, HUGE_VALF);
        below = std::nextafter(below, -HUGE_VALF);
    }
    return nearest;
}

bool Lv2Ports::wholeValued(const ParamInfo& info) {
    if (info.toPhysical == nullptr) return false;
    for (int i = 0; i <= kWholeProbeSteps; ++i) {
        // The 4001 probes include both ends, and a single fractional result, such as 2.5 halfway,
        // settles the answer as no.
        const double v = info.toPhysical(static_cast<float>(i) / kWholeProbeSteps);
        if (v != std::nearbyint(v)) return false;
    }
    return true;
}
