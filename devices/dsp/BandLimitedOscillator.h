#pragma once
// Band-limited sawtooth/pulse oscillator: a leaky integrator fed with a sinc pulse once per
// period, minus either a constant slope (sawtooth, shape 0) or a second, delayed negative pulse
// (pulse wave, shape 1). Its phase counts samples within the current period. The object holds a
// voice's oscillator state; the voice kernels step it with the steps below.
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"

class BandLimitedOscillator {
public:
    // What the integrator keeps of its value from one sample to the next.
    static constexpr float kLeak = 0.998f;
    // Slope per half period that the integrator loses between pulses, so the sawtooth stays put.
    static constexpr float kSawSlope = 0.498f;
    // Below this distance from the pulse's centre the sinc is taken as 1.
    static constexpr float kSincGuard = 1e-7f;

    // The sinc pulse at distance d (in samples) from its centre.
    template <class Ops>
    static typename Ops::Value sincPulse(typename Ops::Value d) {
        using V = typename Ops::Value;
        const auto outside =
            (d > static_cast<double>(kSincGuard)) | (d < -static_cast<double>(kSincGuard));
        const V x = static_cast<double>(dspmath::kPiF) * d;
        return Ops::select(outside, Ops::sin(x) / x, V{} + 1.0);
    }

    // The sawtooth's constant slope for a half period of half samples.
    template <class Ops>
    static typename Ops::Value sawSlope(typename Ops::Value half) {
        return -static_cast<double>(kSawSlope) / half;
    }

    // One integrator step: the driving pulse, what is left of the previous value, and the
    // delayed negative pulse taken off.
    template <class Ops>
    static typename Ops::Value integratorStep(typename Ops::Value integrator,
                                              typename Ops::Value pulse,
                                              typename Ops::Value delayedPulse) {
        return pulse + static_cast<double>(kLeak) * integrator - delayedPulse;
    }

    double phase = 0.0;
    double integrator = 0.0;
};
