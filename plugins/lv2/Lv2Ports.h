#pragma once
// The ports of each device kind's plugin, from the kind's parameter table: one control port per
// parameter, then the kind's extra control ports, its atom ports and its audio ports. The plugin
// and the Turtle generator both read this layout, so a port index or a range is written once.
//
// A parameter with a physical form (Hz, ms, dB, semitones, steps, ...) takes its physical value
// on the port and turns it into the normalised value through the table, as a song source's
// "800 Hz" does; any other parameter takes the normalised value 0..1.
#include <string>
#include <vector>

#include "devices/DeviceId.h"
#include "devices/ParamInfo.h"

struct Lv2Port {
    enum class Type { Control, Audio, Atom };
    enum class Role {
        Parameter,  // a row of the parameter table
        Tempo,      // beats per minute, when the host sends no time:Position
        AudioIn,    // main pair in
        SideChain,  // side-chain pair in
        AudioOut,   // main pair out
        Events,     // atom sequence in: MIDI for instruments, time:Position for the delay,
                    // patch messages for the sampler
        Notify,     // atom sequence out: the sampler says which sample it holds
    };

    Type type = Type::Control;
    Role role = Role::Parameter;
    bool output = false;
    std::string symbol;
    std::string name;
    int param = -1;   // table row for Role::Parameter
    int channel = 0;  // 0 left, 1 right for audio ports
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    bool integer = false;
    bool logarithmic = false;
};

class Lv2Ports {
public:
    // A slower tempo would ask the delay lines for minutes of memory.
    static constexpr int kMinimumTempo = 20;
    static constexpr int kMaximumTempo = 999;
    static constexpr int kDefaultTempo = 120;

    explicit Lv2Ports(DeviceId kind);

    DeviceId kind() const { return kindId; }
    const std::vector<Lv2Port>& ports() const { return list; }
    // The URI of the kind's plugin.
    static std::string uri(DeviceId kind);
    // The sampler's sample, a patch:Path parameter.
    static std::string sampleParameterUri() { return uri(DeviceId::GsmSampler) + "#sample"; }
    // A port value (clamped to the port's range) as the normalised value setParam takes.
    static float normalisedOf(const ParamInfo& info, const Lv2Port& port, float value);
    // A normalised value as the port shows it: the inverse of normalisedOf, and where a float
    // near the physical value exists that normalisedOf turns back into exactly this value, that.
    static float portValueOf(const ParamInfo& info, float normalised);
    // Whether every normalised value maps to a whole physical value (counts, steps, modes).
    static bool wholeValued(const ParamInfo& info);

private:
    DeviceId kindId;
    std::vector<Lv2Port> list;
};
