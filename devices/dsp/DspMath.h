#pragma once
// Every transcendental and rounding operation of the DSP code goes through here. The
// transcendentals are pinned to one implementation, SLEEF's deterministic FMA family with 1-ULP
// accuracy, so a render gives the same bytes on every machine (the CPU must have FMA; SimdLevel
// checks it at start):
//
//   sin(x)          Sleef_finz_sind1_u10purecfma
//   cos(x)          Sleef_finz_cosd1_u10purecfma
//   exp2(x) = 2^x   Sleef_finz_exp2d1_u10purecfma
//   exp10(x) = 10^x Sleef_finz_exp10d1_u10purecfma
//   pow(x, y)       Sleef_finz_powd1_u10purecfma
//   log10(x)        Sleef_finz_log10d1_u10purecfma  (measurements, not the render)
//   tan(x)          Sleef_finz_tand1_u10purecfma    (measurements, not the render)
//
// Their AVX2 (d4_u10avx2) and AVX-512 (d8_u10avx512f) forms give the same bits, which is what
// lets the voice kernels run them in vector lanes. fmod, floor, sqrt, fabs and the roundings are
// IEEE operations, exact on every machine.
#include <cmath>

namespace dspmath {

// The engine's pi, as its sound was tuned with: 3.141592, not the full constant. Phases and
// filter coefficients use it in double; the float form is the same value rounded to float.
inline constexpr double kPi = 3.141592;
inline constexpr float kPiF = static_cast<float>(kPi);

double sin(double x);
double cos(double x);
double pow(double base, double exponent);
double exp2(double x);
double exp10(double x);
double log10(double x);
double tan(double x);

// std::fmod with exact shortcuts for the common cases: x already within one period of zero, or
// at most one period above it (then x - y is exact).
inline double fmod(double x, double y) {
    if (x > -y && x < y) return x;
    if (x >= y && x < 2.0 * y) return x - y;
    return std::fmod(x, y);
}
inline double floor(double x) { return std::floor(x); }
inline double sqrt(double x) { return std::sqrt(x); }
inline double fabs(double x) { return std::fabs(x); }

// Float-to-integer conversion: round to nearest, ties to even (the default rounding mode).
inline int roundToInt(double x) { return static_cast<int>(std::lrint(x)); }
inline double roundEven(double x) { return std::nearbyint(x); }

}  // namespace dspmath
