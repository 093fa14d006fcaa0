#include "devices/SimdLevel.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Choice {
    SimdLevel level = SimdLevel::Scalar;
    std::string error;
};

bool cpuHasFma() { return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx"); }

Choice choose() {
    Choice choice;
    // The pinned math library's scalar functions use FMA instructions: without them no level
    // can give the song's bits.
    if (!cpuHasFma()) {
        choice.error = "this CPU lacks the FMA instructions that songsynth's math needs";
        return choice;
    }
    choice.level = cpuSimdLevel();
    const char* requested = std::getenv("SONGSYNTH_SIMD");
    if (requested == nullptr || *requested == '\0') return choice;
    SimdLevel cap;
    if (std::strcmp(requested, "scalar") == 0) {
        cap = SimdLevel::Scalar;
    } else if (std::strcmp(requested, "avx2") == 0) {
        cap = SimdLevel::Avx2;
    } else if (std::strcmp(requested, "avx512") == 0) {
        cap = SimdLevel::Avx512;
    } else {
        choice.error = std::string("SONGSYNTH_SIMD: unknown instruction set \"") + requested +
                       "\" (use scalar, avx2 or avx512)";
        choice.level = SimdLevel::Scalar;
        return choice;
    }
    if (cap < choice.level) choice.level = cap;
    return choice;
}

Choice& current() {
    static Choice choice = choose();
    return choice;
}

}  // namespace

SimdLevel cpuSimdLevel() {
    if (!cpuHasFma()) return SimdLevel::Scalar;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
        return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    return SimdLevel::Scalar;
}

SimdLevel simdLevel() { return current().level; }

const std::string& simdLevelError() { return current().error; }

void setSimdLevel(SimdLevel level) {
    const SimdLevel best = cpuSimdLevel();
    current().level = level < best ? level : best;
}

const char* simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Avx2:
            return "avx2";
        case SimdLevel::Avx512:
            return "avx512";
        default:
            return "scalar";
    }
}
