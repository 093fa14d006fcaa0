/*
 * Writes a fraction as an integer, a decimal of up to six places, or a quotient, relying on it
 * being reduced.
 */
#include "songc/format/Rational.h"

std::string Rational::toString() const {
    if (den == 1) return std::to_string(num);
    // A finite decimal needs a denominator of the form 2^a 5^b.
    std::int64_t d = den;
    int twos = 0, fives = 0;
    while (d % 2 == 0) d /= 2, ++twos;
    while (d % 5 == 0) d /= 5, ++fives;
    const int digits = twos > fives ? twos : fives;
    if (d != 1 || digits > 6) return std::to_string(num) + "/" + std::to_string(den);
    std::int64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    // The scale is a multiple of den here, so nothing is lost: 13/4 needs two digits, giving 13 *
    // 25 = 325 and "3.25".
    const std::int64_t scaled = num * (scale / den);
    const std::int64_t magnitude = scaled < 0 ? -scaled : scaled;
    std::string fraction = std::to_string(magnitude % scale);
    // Restores zeros lost after the point: 1/20 scales to 5, padded to "05".
    fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return std::string(scaled < 0 ? "-" : "") + std::to_string(magnitude / scale) + "." + fraction;
}
