// The voice kernels for the avx512 instruction set (8 lanes), with SLEEF's avx512 functions.
#include <math.h>
#ifndef FP_FAST_FMA
#define FP_FAST_FMA  // declares SLEEF's FMA family; the CPU is checked at start (SimdLevel)
#endif
#include <immintrin.h>
#include <sleef.h>

namespace voicekernels {
namespace {
constexpr int kLanes = 8;
}  // namespace
}  // namespace voicekernels

#include "devices/instruments/VoiceKernels.inc"

namespace voicekernels {
namespace {

// The lanes are the register type of SLEEF's functions.
VD laneSin(VD x) { return Sleef_finz_sind8_u10avx512f(x); }
VD laneExp2(VD x) { return Sleef_finz_exp2d8_u10avx512f(x); }

}  // namespace

const VoiceKernels avx512Kernels = table;

}  // namespace voicekernels
