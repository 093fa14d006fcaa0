#pragma once
// What each device kind and each of its parameters means to a musician: what it does, and how
// the stored value turns into what is heard (unit and formula). The texts follow the device
// code; tests check the formulas against the devices and that no parameter goes without one.
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceId.h"

struct ParamMeaning {
    std::string what;   // what it does, in a musician's words
    std::string heard;  // unit, and how the value maps to the sound
};

class ParamMeanings {
public:
    ParamMeanings() = delete;

    // What the kind is and, for an instrument, how it responds to velocity.
    static std::string kindSummary(DeviceId kind);
    // The meaning of one parameter of the kind; both texts empty where none is written.
    static ParamMeaning of(DeviceId kind, std::string_view param);
    // "Kind.param" of every written meaning that matches no parameter of its kind.
    static std::vector<std::string> unmatched();
};
