#pragma once
// The voices' and filters' per-sample arithmetic, each step written once as a template over the
// value type: a double for the scalar blocks, a vector of doubles in the voice kernels, where
// each lane runs one independent value. A step takes the operations of its value type as Ops:
//
//   Ops::Value                  the value type (double, or a vector of doubles)
//   Ops::sin(v), Ops::exp2(v)   the pinned math of DspMath.h, or its vector forms
//   Ops::toFloat(v)             v rounded to float and back: what the sound keeps in a float
//   Ops::select(mask, a, b)     a where the comparison that gave mask held, else b
//
// Every step keeps the order and the precision of its arithmetic, so each value type gives the
// same bits. The steps of one block live with it: the oscillator's in BandLimitedOscillator.h,
// the filter's in StateVariableFilter.h.
#include "devices/dsp/DspMath.h"

namespace dspsteps {

// Added before a recursion's value is stored in a float, so that a decaying tail settles on a
// tiny constant instead of running into denormals.
inline constexpr float kDenormalGuard = 1e-20f;
// The FM voice's offset that keeps a value off exact zero (feedback gains, ratios, the operators'
// angles and waves).
inline constexpr float kTiny = 1e-24f;
// Semitones to octaves; pitches are semitones with 69 = 440 Hz.
inline constexpr double kSemitone = 0.08333333333333333;
// The odd partials' gains: the fifth in float, the third in double, as the sound was tuned.
inline constexpr float kFifthGain = 0.2f;
inline constexpr double kThirdGain = 0.3333333333333333;

// The operations of a plain double.
struct ScalarOps {
    using Value = double;
    static double sin(double x) { return dspmath::sin(x); }
    static double exp2(double x) { return dspmath::exp2(x); }
    static double toFloat(double x) { return static_cast<float>(x); }
    static double select(bool mask, double yes, double no) { return mask ? yes : no; }
};

// Frequency in hertz of a pitch in semitones.
template <class Ops>
typename Ops::Value frequencyOfPitch(typename Ops::Value pitch) {
    return 440.0 * Ops::exp2((pitch - 69.0) * kSemitone);
}

// The third and fifth partials of a square wave at angle x, without the fundamental.
template <class Ops>
typename Ops::Value oddPartials(typename Ops::Value x) {
    return Ops::sin(5.0 * x) * static_cast<double>(kFifthGain) + Ops::sin(3.0 * x) * kThirdGain;
}

}  // namespace dspsteps
