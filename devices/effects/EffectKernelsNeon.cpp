// The effect kernels for the Advanced SIMD of aarch64 (2 lanes).
namespace effectkernels {
namespace {
constexpr int kLanes = 2;
}  // namespace
}  // namespace effectkernels

#include "devices/effects/EffectKernels.inc"

namespace effectkernels {
const EffectKernels neonKernels = table;
}  // namespace effectkernels
