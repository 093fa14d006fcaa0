#include "devices/instruments/VoiceKernels.h"

namespace voicekernels {

const VoiceKernels& kernelsFor(SimdLevel level) {
    switch (level) {
        case SimdLevel::Avx512:
            return avx512Kernels;
        case SimdLevel::Avx2:
            return avx2Kernels;
        default:
            return scalarKernels;
    }
}

const VoiceKernels& kernels() { return kernelsFor(simdLevel()); }

}  // namespace voicekernels
