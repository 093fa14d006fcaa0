// The voice kernels for the avx512 instruction set (8 lanes).
#define SONGSYNTH_KERNEL_NAMESPACE avx512
#define SONGSYNTH_KERNEL_LANES 8
#include "devices/instruments/VoiceKernelsImpl.h"

namespace voicekernels {
const VoiceKernels avx512Kernels = avx512::table;
}  // namespace voicekernels
