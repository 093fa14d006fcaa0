/*
 * Maps a SIMD level to its table of voice kernels; a level without a case on the built
 * architecture gets the scalar table.
 */
#include "devices/instruments/VoiceKernels.h"

namespace voicekernels {

const VoiceKernels& kernelsFor(SimdLevel level) {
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

const VoiceKernels& kernels() { return kernelsFor(simdLevel()); }

}  // namespace voicekernels
