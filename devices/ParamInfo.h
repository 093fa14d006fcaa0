#pragma once
// One row of a device kind's parameter table. The device's setParam/getParam, the song compiler
// and the song dumper all read the same table, so a name or a range is written once.
#include <string_view>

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
};
