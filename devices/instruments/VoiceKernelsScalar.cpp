// The voice kernels for the scalar instruction set (1 lane).
#include "devices/dsp/DspMath.h"

namespace voicekernels {
namespace {
constexpr int kLanes = 1;
}  // namespace
}  // namespace voicekernels

#include "devices/instruments/VoiceKernels.inc"

namespace voicekernels {
namespace {

VD laneSin(VD x) {
    x[0] = dspmath::sin(x[0]);
    return x;
}

VD laneExp2(VD x) {
    x[0] = dspmath::exp2(x[0]);
    return x;
}

}  // namespace

const VoiceKernels scalarKernels = table;

}  // namespace voicekernels
