/*
 * Detects which vector instruction sets the CPU runs and keeps one level in use for the whole
 * process. The first call of simdLevel, simdLevelError or setSimdLevel makes current() run choose,
 * which takes the widest detected level unless SONGSYNTH_SIMD names another; later changes to the
 * variable have no effect. The level lists are also built once, and rank, capped and cpuSimdLevel
 * depend on their narrow-to-wide order.
 */
#include "devices/SimdLevel.h"

#include <cstdlib>
#include <cstring>

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The pinned math library's scalar functions use FMA instructions: without them no level can give
// the song's bits.
bool cpuHasFma() { return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx"); }

std::vector<SimdLevel> detectLevels() {
    std::vector<SimdLevel> levels{SimdLevel::Scalar};
    if (!cpuHasFma()) return levels;
    if (__builtin_cpu_supports("avx2")) levels.push_back(SimdLevel::Avx2);
    // AVX2 is required here too, because the entry points marked SONGSYNTH_AVX512 are built for
    // avx2 and fma as well as avx512f and avx512dq.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512dq"))
        levels.push_back(SimdLevel::Avx512);
    return levels;
}

std::vector<SimdLevel> knownLevels() {
    return {SimdLevel::Scalar, SimdLevel::Avx2, SimdLevel::Avx512};
}
#elif defined(__aarch64__)
// Fused multiply-add and Advanced SIMD are part of every ARMv8-A core.
bool cpuHasFma() { return true; }

std::vector<SimdLevel> detectLevels() { return {SimdLevel::Scalar, SimdLevel::Neon}; }

std::vector<SimdLevel> knownLevels() { return {SimdLevel::Scalar, SimdLevel::Neon}; }
#else
#error "songsynth builds for x86-64 and aarch64"
#endif

struct Choice {
    SimdLevel level = SimdLevel::Scalar;
    std::string error;
};

// "scalar, avx2 or avx512": the names SONGSYNTH_SIMD takes on this architecture.
std::string levelNameList() {
    std::string list;
    const std::size_t count = architectureSimdLevels().size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += i + 1 == count ? " or " : ", ";
        list += simdLevelName(architectureSimdLevels()[i]);
    }
    return list;
}

// Where the level stands among this architecture's levels: its rank from narrowest to widest.
int rank(SimdLevel level) {
    for (std::size_t i = 0; i < architectureSimdLevels().size(); ++i)
        if (architectureSimdLevels()[i] == level) return static_cast<int>(i);
    // A level of another architecture ranks lowest, so capped(Neon) on x86-64 gives Scalar.
    return 0;
}

// The widest level the CPU has that is no wider than the one asked for.
SimdLevel capped(SimdLevel level) {
    SimdLevel best = SimdLevel::Scalar;
    // The list ascends, so the last match is the widest: asked for Avx512 on a CPU with Scalar and
    // Avx2, ranks 0 and 1 both pass against 2 and Avx2 remains.
    for (SimdLevel available : cpuSimdLevels())
        if (rank(available) <= rank(level)) best = available;
    return best;
}

Choice choose() {
    Choice choice;
    // Returns before SONGSYNTH_SIMD is read, with the level still at its default, Scalar.
    if (!cpuHasFma()) {
        choice.error = "this CPU lacks the FMA instructions that songsynth's math needs";
        return choice;
    }
    choice.level = cpuSimdLevel();
    const char* requested = std::getenv("SONGSYNTH_SIMD");
    if (requested == nullptr || *requested == '\0') return choice;
    for (SimdLevel level : architectureSimdLevels()) {
        if (std::strcmp(requested, simdLevelName(level)) == 0) {
            // A known level the CPU lacks is lowered without setting an error.
            choice.level = capped(level);
            return choice;
        }
    }
    choice.error = std::string("SONGSYNTH_SIMD: unknown instruction set \"") + requested +
                   "\" (use " + levelNameList() + ")";
    // Needed because the level already holds the CPU's best from above.
    choice.level = SimdLevel::Scalar;
    return choice;
}

Choice& current() {
    static Choice choice = choose();
    return choice;
}

}  // namespace

const std::vector<SimdLevel>& architectureSimdLevels() {
    static const std::vector<SimdLevel> levels = knownLevels();
    return levels;
}

const std::vector<SimdLevel>& cpuSimdLevels() {
    static const std::vector<SimdLevel> levels = detectLevels();
    return levels;
}

// back() needs a non-empty list, which detectLevels ensures by always starting with Scalar.
SimdLevel cpuSimdLevel() { return cpuSimdLevels().back(); }

bool cpuHasSimdLevel(SimdLevel level) {
    for (SimdLevel available : cpuSimdLevels())
        if (available == level) return true;
    return false;
}

SimdLevel simdLevel() { return current().level; }

const std::string& simdLevelError() { return current().error; }

// Replaces the level only: an error left by choose stays readable.
void setSimdLevel(SimdLevel level) { current().level = capped(level); }

const char* simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Avx2:
            return "avx2";
        case SimdLevel::Avx512:
            return "avx512";
        case SimdLevel::Neon:
            return "neon";
        default:
            return "scalar";
    }
}
