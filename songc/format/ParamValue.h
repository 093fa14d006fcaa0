#pragma once
// Parameter values of a source, read and written through a kind's parameter table. A bare
// number is the physical value where the table has a mapping, the normalised value otherwise;
// "45%" is always the normalised 0.45; "800 Hz" is physical with the table's unit. Values
// tagged !raw are normalised and not range-checked (the dumper's way to keep a foreign blob's
// out-of-range values exact).
#include <stdexcept>
#include <string>
#include <string_view>

#include "devices/ParamInfo.h"

class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParsedParam {
    float normalised = 0.0f;
    std::string warning;  // empty when there is nothing to say
};

// Throws ValueError with a message naming the parameter.
ParsedParam parseParamValue(const ParamInfo& info, std::string_view text, bool raw);

struct FormattedParam {
    std::string text;
    bool raw = false;  // needs the !raw tag
};

// A text that parseParamValue turns back into exactly this value: the physical form where the
// table maps it and a short text reproduces the bits, else a percentage, else !raw.
FormattedParam formatParamValue(const ParamInfo& info, float normalised);
// The unit as a source writes it after a value (" Hz"), empty where it only names the quantity
// ("ratio" for ratio, "type" for filterType) or is not a unit of measure ("on/off").
std::string unitSuffix(const ParamInfo& info);
// The same for a value without a table row (a parameter index beyond the table).
FormattedParam formatNormalised(float normalised);
ParsedParam parseNormalised(std::string_view name, std::string_view text, bool raw);
