#pragma once
// The small textual forms of a song source: numbers with an optional unit, note names and the
// exact float formatting the dumper relies on.
#include <optional>
#include <string>
#include <string_view>

#include "songc/format/Rational.h"

namespace sourcevalues {

// A number ("12", "-3.5", "1e-3", "49/3") followed by optional blanks and a suffix ("Hz", "%",
// "bars", ...). `exact` holds the number as a fraction when it has no exponent.
struct Quantity {
    double value = 0.0;
    std::optional<Rational> exact;
    std::string suffix;
};
std::optional<Quantity> parseQuantity(std::string_view text);

// "C-4", "C#4", "Db4", "c-4", "B--1" -> note number (69 = A-4); the result may lie outside
// 0..127, which callers report. nullopt when the text is no note name.
std::optional<int> parseNoteName(std::string_view text);
// Tracker style: "C-4", "C#4", "C--1".
std::string noteName(int note);

// The shortest decimal text that parseQuantity reads back as exactly this float (through a
// double, as every value of a source is read).
std::string formatFloat(float value);
// The shortest decimal text that reads back as exactly this double.
std::string formatDouble(double value);
// A text with up to maxDigits significant digits, or nullopt, for which accept(parsed) holds.
template <typename Accept>
std::optional<std::string> shortestAccepted(double value, int maxDigits, Accept accept);

std::string trim(std::string_view text);
// text as a YAML double-quoted scalar, which reads back as text whatever it holds ("null",
// "a: b", "#2", a newline): quotes and backslashes escaped, control characters as \xNN.
std::string yamlQuoted(std::string_view text);

// value with the given number of significant digits: plain decimals ("900", "0.0003") for
// everyday magnitudes, scientific notation beyond them.
std::string decimalText(double value, int digits);

}  // namespace sourcevalues

template <typename Accept>
std::optional<std::string> sourcevalues::shortestAccepted(double value, int maxDigits,
                                                          Accept accept) {
    for (int digits = 1; digits <= maxDigits; ++digits) {
        const std::string text = decimalText(value, digits);
        const auto q = parseQuantity(text);
        if (q && q->suffix.empty() && accept(q->value)) return text;
    }
    return std::nullopt;
}
