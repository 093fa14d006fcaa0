// The effect kernels for the baseline instruction set (2 lanes; SSE2 on x86-64).
namespace effectkernels {
namespace {
constexpr int kLanes = 2;
}  // namespace
}  // namespace effectkernels

#include "devices/effects/EffectKernels.inc"

namespace effectkernels {
const EffectKernels scalarKernels = table;
}  // namespace effectkernels
