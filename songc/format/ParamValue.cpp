/*
 * Converts parameter values between the text of a source and the normalised float a device stores.
 * Reading goes through parseParamValue, which handles physical values itself and passes
 * percentages, !raw values, unmapped parameters and unreadable text on to parseNormalised. Writing
 * goes through formatParamValue, which tries candidate physical texts against the same rules that
 * reading applies and falls back to a percentage. The two directions must change together, or a
 * written value may no longer read back to the same bits.
 */
#include "songc/format/ParamValue.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "songc/format/SourceValues.h"

namespace {

using sourcevalues::formatFloat;
using sourcevalues::parseQuantity;

// Compares the stored bits and not the values, so 0.0 and -0.0 count as different, which an exact
// round trip needs.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string describeNumber(double v) { return sourcevalues::formatDouble(v); }

struct Range {
    double low, high;
};

Range physicalRange(const ParamInfo& info) {
    const double a = info.toPhysical(0.0f);
    const double b = info.toPhysical(1.0f);
    return {std::min(a, b), std::max(a, b)};
}

// The slack absorbs rounding in the mapping at the ends of the range: for -12..12 it is about
// 2.4e-8. A NaN fails both comparisons and so counts as outside.
bool insideRange(Range r, double v) {
    const double slack = 1e-9 * (r.high - r.low) + 1e-12;
    return v >= r.low - slack && v <= r.high + slack;
}

// Checks in double before narrowing to float, so a value just above 1 is refused and not rounded
// to 1. Both comparisons let a NaN through, so the caller must have tested for finite values
// first.
float normalisedInRange(std::string_view name, double x, const std::string& text) {
    if (x < 0.0 || x > 1.0)
        throw ValueError("value " + text + " of " + std::string(name) +
                         " is outside the normalised range 0..1 (0%..100%)");
    return static_cast<float>(x);
}

}  // namespace

// Compares without regard to case whether the name ends in the unit: "filterType" becomes
// "filtertype", which ends in "type", so no suffix is given. A unit containing '/' is dropped
// before that comparison.
std::string unitSuffix(const ParamInfo& info) {
    const std::string unit(info.unit);
    if (unit.empty() || unit.find('/') != std::string::npos) return "";
    std::string name(info.name);
    std::string lowerUnit = unit;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerUnit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() >= lowerUnit.size() &&
        name.compare(name.size() - lowerUnit.size(), lowerUnit.size(), lowerUnit) == 0)
        return "";
    return " " + unit;
}

namespace {
// A value as the messages show it: with the unit where the unit says something.
std::string withUnit(double v, const ParamInfo& info) {
    return describeNumber(v) + unitSuffix(info);
}
}  // namespace

ParsedParam parseNormalised(std::string_view name, std::string_view text, bool raw) {
    const auto q = parseQuantity(text);
    if (!q)
        throw ValueError("'" + std::string(text) + "' is not a number (parameter " +
                         std::string(name) + ")");
    if (!std::isfinite(q->value))
        throw ValueError("value of " + std::string(name) + " is not finite");
    ParsedParam result;
    if (raw) {
        // The raw form skips the range check, so a unit or '%' is refused here; accepting one
        // would leave its scale open.
        if (!q->suffix.empty())
            throw ValueError("a !raw value of " + std::string(name) +
                             " is a plain normalised number, without '" + q->suffix + "'");
        result.normalised = static_cast<float>(q->value);
        // A second finite test is needed after narrowing: 1e39 is finite as a double but too large
        // for a float.
        if (!std::isfinite(result.normalised))
            throw ValueError("a !raw value of " + std::string(name) +
                             " must fit a 32-bit float (at most about 3.4e38 in size)");
        return result;
    }
    if (q->suffix == "%") {
        // "45%" becomes 45 / 100 = 0.45, and the range check then applies to that quotient.
        result.normalised = normalisedInRange(name, q->value / 100.0, sourcevalues::trim(text));
        return result;
    }
    if (!q->suffix.empty())
        throw ValueError(std::string(name) +
                         " takes a normalised value 0..1 or a percentage, not '" + q->suffix + "'");
    result.normalised = normalisedInRange(name, q->value, sourcevalues::trim(text));
    return result;
}

ParsedParam parseParamValue(const ParamInfo& info, std::string_view text, bool raw) {
    const bool mapped = info.toPhysical != nullptr && info.toNormalised != nullptr;
    const auto q = parseQuantity(text);
    // Unreadable text goes this way too, so that parseNormalised raises the "not a number" error
    // for both paths.
    if (!mapped || raw || !q || q->suffix == "%") return parseNormalised(info.name, text, raw);
    if (!std::isfinite(q->value))
        throw ValueError("value of " + std::string(info.name) + " is not finite");
    // The unit is optional and its case is ignored, so "800", "800 Hz" and "800 hz" mean the same
    // for a parameter in Hz.
    if (!q->suffix.empty() && strcasecmp(q->suffix.c_str(), std::string(info.unit).c_str()) != 0)
        throw ValueError("unit '" + q->suffix + "' does not fit " + std::string(info.name) +
                         (info.unit.empty() ? std::string(", which takes a plain number")
                                            : ", which is given in " + std::string(info.unit)) +
                         " (or as a percentage of its range)");
    const Range range = physicalRange(info);
    if (!insideRange(range, q->value))
        throw ValueError(std::string(info.name) + " " + withUnit(q->value, info) +
                         " is outside its range " + describeNumber(range.low) + ".." +
                         withUnit(range.high, info));
    ParsedParam result;
    // The inverse mappings work with rounded constants: a value at the very end of the physical
    // range can come out a hair outside 0..1 (-12 dB as -1.5e-8). The range was checked above.
    result.normalised = std::clamp(info.toNormalised(q->value), 0.0f, 1.0f);
    // Mapping the result forward again shows what the device will really use. A difference above
    // one ten-thousandth of the span, such as 0.01 on a span of 100, gives a warning and not an
    // error.
    const double back = info.toPhysical(result.normalised);
    if (std::fabs(back - q->value) > 1e-4 * (range.high - range.low))
        result.warning = std::string(info.name) + " cannot be " + withUnit(q->value, info) +
                         "; the device will use " + withUnit(back, info);
    return result;
}

// The range test is written as a negation so that a NaN, which fails both comparisons, is marked
// raw as well.
FormattedParam formatNormalised(float normalised) {
    return {formatFloat(normalised), !(normalised >= 0.0f && normalised <= 1.0f)};
}

FormattedParam formatParamValue(const ParamInfo& info, float normalised) {
    const bool mapped = info.toPhysical != nullptr && info.toNormalised != nullptr;
    const bool inRange = normalised >= 0.0f && normalised <= 1.0f;
    if (!mapped || !inRange) return formatNormalised(normalised);
    const double physical = info.toPhysical(normalised);
    if (std::isfinite(physical)) {
        const Range range = physicalRange(info);
        // The conditions mirror parseParamValue: the text must be in range, map back to the same
        // bits and stay within the warning tolerance. The inverse is compared without the clamp
        // used there, so a candidate that comes out a hair outside 0..1 is rejected.
        const auto text = sourcevalues::shortestAccepted(physical, 17, [&](double parsed) {
            return insideRange(range, parsed) && sameBits(info.toNormalised(parsed), normalised) &&
                   std::fabs(info.toPhysical(normalised) - parsed) <=
                       1e-4 * (range.high - range.low);
        });
        if (text) return {*text + unitSuffix(info), false};
    }
    // x * 100 is exact in double for a float x, so the percentage reads back bit for bit.
    return {sourcevalues::formatDouble(static_cast<double>(normalised) * 100.0) + "%", false};
}
