// The effect kernels for the avx2 instruction set (4 lanes).
namespace effectkernels {
namespace {
constexpr int kLanes = 4;
}  // namespace
}  // namespace effectkernels

#include "devices/effects/EffectKernels.inc"

namespace effectkernels {
const EffectKernels avx2Kernels = table;
}  // namespace effectkernels
