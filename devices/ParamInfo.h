#pragma once
// One row of a device kind's parameter table. The device's setParam/getParam, the song compiler
// and the song dumper all read the same table, so a name, a range or the way a value is kept is
// written once. Rows are built with ParamRows.
#include <string_view>

class Device;

struct ParamInfo {
    std::string_view name;
    // Physical unit of toPhysical's result ("Hz", "ms", "dB", "semitones", "voices", ...);
    // empty when the parameter is only given as a normalised value.
    std::string_view unit;
    // The kind's constructor default, as the normalised value getParam reports for it.
    float defaultValue = 0.0f;
    // Normalised value -> physical value, and back; both null when there is no physical form.
    double (*toPhysical)(float normalised) = nullptr;
    float (*toNormalised)(double physical) = nullptr;
    // Writes a normalised value into the device's setting, in the form the device computes with,
    // and reads the setting back as a normalised value. The device must be of the table's kind.
    void (*store)(Device& device, float normalised) = nullptr;
    float (*load)(const Device& device) = nullptr;
};
