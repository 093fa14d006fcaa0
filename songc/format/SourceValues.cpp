/*
 * Parses and prints the small values of a song source: quantities, note names, floats and quoted
 * strings. Parsing a quantity first measures the number with scanDecimal, then converts that
 * stretch twice, to a double and, without an exponent, to an exact fraction; what follows becomes
 * the suffix. Printing a float works the other way round: decimalText is tried with more and more
 * digits until parseQuantity reads the same value back. A change to either side therefore affects
 * what the other may write or accept.
 */
#include "songc/format/SourceValues.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace sourcevalues {

// isspace is undefined for a negative char, which a byte of UTF-8 text may be, hence the casts to
// unsigned char.
std::string trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

std::string decimalText(double value, int digits) {
    char buffer[400];
    // Printed in scientific form first to learn the exponent after rounding: 9.96 at two digits
    // becomes 1.0e+01, so the exponent is 1, not 0.
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    const char* e = std::strchr(buffer, 'e');
    const int exponent = e ? std::atoi(e + 1) : 0;
    if (exponent < -6 || exponent >= 17) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        return buffer;
    }
    // The decimals left after the integer part: 0.0003 at one digit has exponent -4 and gets 4
    // decimals; 900 would get -2, which is raised to 0.
    std::snprintf(buffer, sizeof buffer, "%.*f", std::max(0, digits - 1 - exponent), value);
    std::string text = buffer;
    // Zeros are stripped only behind a decimal point; otherwise 900 would shrink to 9.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Scans a decimal number at the start of text; returns its length (0 when there is none) and
// whether it has an exponent.
std::size_t scanDecimal(std::string_view text, bool& hasExponent) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    hasExponent = false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // The e belongs to the number only if a digit follows. In "2em" the scan stops after the 2
        // and leaves "em" as the suffix.
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            hasExponent = true;
            i = j;
        }
    }
    return i;
}

std::optional<double> toDouble(std::string_view text) {
    // from_chars does not accept a leading plus sign, though scanDecimal does.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Rational> toRational(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t num = 0, den = 1;
    bool fraction = false;
    // Leaves room for one more step: a value up to this limit, times ten plus a digit, still fits.
    // A longer number yields nullopt, and the quantity then has its double value but no exact one.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
    for (char c : text) {
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (num > kLimit || den > kLimit) return std::nullopt;
        num = num * 10 + (c - '0');
        if (fraction) den *= 10;
    }
    // "3.25" arrives here as 325/100, which the constructor reduces to 13/4.
    return Rational(negative ? -num : num, den);
}

}  // namespace

std::string yamlQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::optional<Quantity> parseQuantity(std::string_view text) {
    const std::string t = trim(text);
    std::string_view s = t;
    bool exponent = false;
    std::size_t n = scanDecimal(s, exponent);
    if (n == 0) return std::nullopt;
    Quantity q;
    const auto first = toDouble(s.substr(0, n));
    if (!first) return std::nullopt;
    q.value = *first;
    if (!exponent) q.exact = toRational(s.substr(0, n));
    // A fraction "a/b" of two plain decimals.
    if (n < s.size() && s[n] == '/') {
        bool denExponent = false;
        const std::size_t m = scanDecimal(s.substr(n + 1), denExponent);
        // The sign belongs in front of the whole fraction: "-1/4" is read, "1/-4" is refused.
        if (m == 0 || s[n + 1] == '-' || s[n + 1] == '+') return std::nullopt;
        const auto den = toDouble(s.substr(n + 1, m));
        if (!den || *den == 0.0) return std::nullopt;
        q.value = q.value / *den;
        const auto denExact = denExponent ? std::nullopt : toRational(s.substr(n + 1, m));
        // The quotient is kept exact only where its terms fit 64 bits.
        const __int128 top =
            q.exact && denExact ? static_cast<__int128>(q.exact->num) * denExact->den : 0;
        // Dividing a/b by c/d gives a*d over b*c: 1.5/0.25 is 3/2 by 1/4, hence 12/2, reduced to
        // 6. A bottom of 0 marks that one of the two had no exact form.
        const __int128 bottom =
            q.exact && denExact ? static_cast<__int128>(q.exact->den) * denExact->num : 0;
        constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
        if (bottom != 0 && top <= kMax && -top <= kMax && bottom <= kMax && -bottom <= kMax)
            q.exact = Rational(static_cast<std::int64_t>(top), static_cast<std::int64_t>(bottom));
        else
            q.exact.reset();
        n += 1 + m;
    }
    q.suffix = trim(s.substr(n));
    return q;
}

std::optional<int> parseNoteName(std::string_view text) {
    if (text.size() < 3) return std::nullopt;
    static constexpr int kPitchClass[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int note = kPitchClass[letter - 'A'];
    // The character after the letter is a sharp, a flat or the filler dash, so in "B--1" the
    // second dash is the octave's sign.
    const char accidental = text[1];
    if (accidental == '#')
        note += 1;
    else if (accidental == 'b')
        note -= 1;
    else if (accidental != '-')
        return std::nullopt;
    std::string_view octaveText = text.substr(2);
    int octave = 0;
    const auto result =
        std::from_chars(octaveText.data(), octaveText.data() + octaveText.size(), octave);
    if (result.ec != std::errc() || result.ptr != octaveText.data() + octaveText.size())
        return std::nullopt;
    // Bounds the octave so that the multiplication below cannot overflow; the note may still lie
    // outside 0..127.
    if (octave < -10 || octave > 20) return std::nullopt;
    // Octave -1 starts at note 0: A-4 is 5 * 12 + 9 = 69, and Cb4 is 60 - 1 = 59, the same note as
    // B-3.
    return (octave + 1) * 12 + note;
}

std::string noteName(int note) {
    static constexpr const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                               "F#", "G-", "G#", "A-", "A#", "B-"};
    // Rounds down for negative notes too, so the pitch class stays in 0..11: -1 gives octave -2
    // and class 11, "B--2".
    const int octave = (note >= 0 ? note / 12 : (note - 11) / 12) - 1;
    const int pitchClass = note - (octave + 1) * 12;
    return std::string(kNames[pitchClass]) + std::to_string(octave);
}

std::string formatFloat(float value) {
    if (!std::isfinite(value)) return formatDouble(value);
    // Nine significant digits identify any finite float, so a text is found. Comparing the sign
    // bit as well keeps -0 apart from 0, which compare equal.
    const auto text = shortestAccepted(value, 9, [value](double parsed) {
        return static_cast<float>(parsed) == value && std::signbit(parsed) == std::signbit(value);
    });
    return *text;
}

std::string formatDouble(double value) {
    if (std::isnan(value)) return ".nan";
    if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
    // For a double, 17 significant digits are enough, so this result is not empty either.
    const auto text = shortestAccepted(value, 17, [value](double parsed) {
        return parsed == value && std::signbit(parsed) == std::signbit(value);
    });
    return *text;
}

}  // namespace sourcevalues
