#pragma once
// Plain loops built once per instruction set inside one source: a body marked
// SONGSYNTH_SIMD_BODY is inlined into thin entry points marked SONGSYNTH_AVX2 and
// SONGSYNTH_AVX512, which the compiler then builds for those instruction sets, and a dispatcher
// calls the entry point of simdLevel(). The loops do the same operations in the same order at
// every level: contraction stays off, so the vectors only put independent values side by side
// and every level gives the same bits. On aarch64 (Advanced SIMD is the baseline) the entry
// points are plain functions.
#include "devices/SimdLevel.h"

#define SONGSYNTH_SIMD_BODY __attribute__((always_inline)) inline

#if defined(__x86_64__)
#define SONGSYNTH_AVX2 __attribute__((target("avx2,fma")))
#define SONGSYNTH_AVX512 \
    __attribute__((target("avx512f,avx512dq,avx2,fma,prefer-vector-width=512")))
#else
#define SONGSYNTH_AVX2
#define SONGSYNTH_AVX512
#endif

// Calls the entry point for the level in use: avx512, avx2, or baseline for any other.
template <typename Baseline, typename Avx2, typename Avx512>
SONGSYNTH_SIMD_BODY void bySimdLevel(Baseline&& baseline, Avx2&& avx2, Avx512&& avx512) {
    switch (simdLevel()) {
        case SimdLevel::Avx512:
            avx512();
            return;
        case SimdLevel::Avx2:
            avx2();
            return;
        default:
            baseline();
            return;
    }
}
