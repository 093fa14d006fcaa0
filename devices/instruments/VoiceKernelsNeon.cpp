// The voice kernels for aarch64's Advanced SIMD (2 lanes).
#define SONGSYNTH_KERNEL_NAMESPACE neon
#define SONGSYNTH_KERNEL_LANES 2
#include "devices/instruments/VoiceKernelsImpl.h"

namespace voicekernels {
const VoiceKernels neonKernels = neon::table;
}  // namespace voicekernels
