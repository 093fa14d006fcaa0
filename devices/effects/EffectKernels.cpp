/*
 * Picks the table of filter kernels for an instruction set, falling back to the scalar table for a
 * level that has no case in this build.
 */
#include "devices/effects/EffectKernels.h"

namespace effectkernels {

const EffectKernels& kernelsFor(SimdLevel level) {
    switch (level) {
#if defined(__aarch64__)
        case SimdLevel::Neon:
            return neonKernels;
#else
        case SimdLevel::Avx512:
            return avx512Kernels;
        case SimdLevel::Avx2:
            return avx2Kernels;
#endif
        default:
            return scalarKernels;
    }
}

const EffectKernels& kernels() { return kernelsFor(simdLevel()); }

}  // namespace effectkernels
