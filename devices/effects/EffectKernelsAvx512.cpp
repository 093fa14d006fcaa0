// The effect kernels for the avx512 instruction set (8 lanes).
namespace effectkernels {
namespace {
constexpr int kLanes = 8;
}  // namespace
}  // namespace effectkernels

#include "devices/effects/EffectKernels.inc"

namespace effectkernels {
const EffectKernels avx512Kernels = table;
}  // namespace effectkernels
