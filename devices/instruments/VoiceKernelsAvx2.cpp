// The voice kernels for the avx2 instruction set (4 lanes).
#define SONGSYNTH_KERNEL_NAMESPACE avx2
#define SONGSYNTH_KERNEL_LANES 4
#include "devices/instruments/VoiceKernelsImpl.h"

namespace voicekernels {
const VoiceKernels avx2Kernels = avx2::table;
}  // namespace voicekernels
