#pragma once
// Every transcendental and rounding operation of the DSP code goes through here, so the engine's
// arithmetic can be pinned to one implementation (or vectorised) in a single place.
#include <cmath>

namespace dspmath {

inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline double pow(double base, double exponent) { return std::pow(base, exponent); }
inline double exp2(double x) { return std::pow(2.0, x); }
inline double fmod(double x, double y) { return std::fmod(x, y); }
inline double floor(double x) { return std::floor(x); }
inline double sqrt(double x) { return std::sqrt(x); }
inline double fabs(double x) { return std::fabs(x); }

// Float-to-integer conversion: round to nearest, ties to even (the default rounding mode).
inline int roundToInt(double x) { return static_cast<int>(std::lrint(x)); }
inline double roundEven(double x) { return std::nearbyint(x); }

}  // namespace dspmath
