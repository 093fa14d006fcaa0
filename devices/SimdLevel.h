#pragma once
// The instruction set the render uses, chosen once at start: the best the CPU has, capped by
// SONGSYNTH_SIMD (scalar, avx2 or avx512). Every level gives the same bits.
#include <string>

enum class SimdLevel : int { Scalar = 0, Avx2 = 1, Avx512 = 2 };

// The level in use. The first call chooses it; an unusable SONGSYNTH_SIMD value or a CPU without
// FMA leaves the reason in simdLevelError() and falls back to Scalar.
SimdLevel simdLevel();
// Empty when the choice went well; otherwise one line telling what is wrong.
const std::string& simdLevelError();
// Overrides the choice (tests and benchmarks); a level the CPU lacks is capped to what it has.
void setSimdLevel(SimdLevel level);
// The best level this CPU supports.
SimdLevel cpuSimdLevel();
// "scalar", "avx2" or "avx512".
const char* simdLevelName(SimdLevel level);
