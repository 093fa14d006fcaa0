// The voice kernels for the avx2 instruction set (4 lanes), with SLEEF's avx2 functions.
#include <math.h>
#ifndef FP_FAST_FMA
#define FP_FAST_FMA  // declares SLEEF's FMA family; the CPU is checked at start (SimdLevel)
#endif
#include <immintrin.h>
#include <sleef.h>

namespace voicekernels {
namespace {
constexpr int kLanes = 4;
}  // namespace
}  // namespace voicekernels

#include "devices/instruments/VoiceKernels.inc"

namespace voicekernels {
namespace {

// The lanes are the register type of SLEEF's functions.
VD laneSin(VD x) { return Sleef_finz_sind4_u10avx2(x); }
VD laneExp2(VD x) { return Sleef_finz_exp2d4_u10avx2(x); }

}  // namespace

const VoiceKernels avx2Kernels = table;

}  // namespace voicekernels
