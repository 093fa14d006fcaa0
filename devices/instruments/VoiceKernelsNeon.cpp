// The voice kernels for aarch64's Advanced SIMD (2 lanes), with SLEEF's advsimd functions.
#include <arm_neon.h>
#include <math.h>
#include <sleef.h>

#include <cstring>

namespace voicekernels {
namespace {
constexpr int kLanes = 2;
}  // namespace
}  // namespace voicekernels

#include "devices/instruments/VoiceKernels.inc"

namespace voicekernels {
namespace {

// SLEEF's register type is the NEON one; the lanes cross over bit for bit.
template <typename Function>
VD onNeon(VD x, Function function) {
    float64x2_t m;
    std::memcpy(&m, &x, sizeof m);
    m = function(m);
    std::memcpy(&x, &m, sizeof m);
    return x;
}

VD laneSin(VD x) { return onNeon(x, Sleef_finz_sind2_u10advsimd); }
VD laneExp2(VD x) { return onNeon(x, Sleef_finz_exp2d2_u10advsimd); }

}  // namespace

const VoiceKernels neonKernels = table;

}  // namespace voicekernels
