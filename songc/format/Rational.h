#pragma once
// An exact fraction of 64-bit integers, kept reduced with a positive denominator; song positions
// in beats are rationals so that row and beat positions convert to frames without drift.
#include <cstdint>
#include <numeric>
#include <string>

struct Rational {
    std::int64_t num = 0;
    std::int64_t den = 1;

    constexpr Rational() = default;
    constexpr Rational(std::int64_t n, std::int64_t d = 1) : num(n), den(d) { reduce(); }

    constexpr void reduce() {
        if (den < 0) {
            num = -num;
            den = -den;
        }
        const std::int64_t g = std::gcd(num, den);
        if (g > 1) {
            num /= g;
            den /= g;
        }
    }
    friend constexpr Rational operator+(Rational a, Rational b) {
        const std::int64_t g = std::gcd(a.den, b.den);
        return Rational(a.num * (b.den / g) + b.num * (a.den / g), a.den / g * b.den);
    }
    friend constexpr Rational operator-(Rational a, Rational b) {
        return a + Rational(-b.num, b.den);
    }
    friend constexpr Rational operator*(Rational a, Rational b) {
        const std::int64_t g1 = std::gcd(a.num, b.den);
        const std::int64_t g2 = std::gcd(b.num, a.den);
        return Rational((a.num / (g1 ? g1 : 1)) * (b.num / (g2 ? g2 : 1)),
                        (a.den / (g2 ? g2 : 1)) * (b.den / (g1 ? g1 : 1)));
    }
    friend constexpr bool operator==(Rational a, Rational b) {
        return a.num == b.num && a.den == b.den;
    }
    friend constexpr bool operator<(Rational a, Rational b) {
        return static_cast<__int128>(a.num) * b.den < static_cast<__int128>(b.num) * a.den;
    }
    friend constexpr bool operator>(Rational a, Rational b) { return b < a; }
    friend constexpr bool operator<=(Rational a, Rational b) { return !(b < a); }
    friend constexpr bool operator>=(Rational a, Rational b) { return !(a < b); }

    double toDouble() const { return static_cast<double>(num) / static_cast<double>(den); }
    // "3", "3.25" when the decimal expansion ends within a few digits, else "13/3".
    std::string toString() const;
};

// n / d rounded to the nearest integer, halves to the even neighbour; d must be positive.
constexpr std::int64_t divideRoundEven(__int128 n, __int128 d) {
    __int128 q = n / d;
    __int128 r = n % d;
    if (r < 0) {
        r += d;
        q -= 1;
    }
    if (2 * r > d || (2 * r == d && (q & 1) != 0)) q += 1;
    return static_cast<std::int64_t>(q);
}
