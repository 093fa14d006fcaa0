#pragma once
// The instruction set the render uses, chosen once at start: the best the CPU has, capped by
// SONGSYNTH_SIMD. On x86-64 the levels are scalar, avx2 and avx512; on aarch64, scalar and neon.
// Every level of every architecture gives the same bits.
#include <string>
#include <vector>

enum class SimdLevel : int { Scalar = 0, Avx2 = 1, Avx512 = 2, Neon = 3 };

// The level in use. The first call chooses it; an unusable SONGSYNTH_SIMD value or a CPU without
// FMA leaves the reason in simdLevelError() and falls back to Scalar.
SimdLevel simdLevel();
// Empty when the choice went well; otherwise one line telling what is wrong.
const std::string& simdLevelError();
// Overrides the choice (tests and benchmarks); a level the CPU lacks is capped to the best it has.
void setSimdLevel(SimdLevel level);
// The levels this build knows, from narrowest to widest.
const std::vector<SimdLevel>& architectureSimdLevels();
// The levels this CPU runs, from narrowest to widest: Scalar first, the best last.
const std::vector<SimdLevel>& cpuSimdLevels();
// The best level this CPU supports.
SimdLevel cpuSimdLevel();
// Whether this CPU runs the level.
bool cpuHasSimdLevel(SimdLevel level);
// "scalar", "avx2", "avx512" or "neon".
const char* simdLevelName(SimdLevel level);
