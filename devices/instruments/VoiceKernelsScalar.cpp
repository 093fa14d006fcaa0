// The voice kernels for the scalar instruction set (1 lane).
#define SONGSYNTH_KERNEL_NAMESPACE scalar
#define SONGSYNTH_KERNEL_LANES 1
#include "devices/instruments/VoiceKernelsImpl.h"

namespace voicekernels {
const VoiceKernels scalarKernels = scalar::table;
}  // namespace voicekernels
