#pragma once
// Band-limited sawtooth/pulse oscillator: a leaky integrator fed with a sinc pulse once per
// period, minus either a constant slope (sawtooth, shape 0) or a second, delayed negative pulse
// (pulse wave, shape 1). Its phase counts samples within the current period.
#include "devices/DspContext.h"
#include "devices/dsp/DspMath.h"

class BandLimitedOscillator {
public:
    static constexpr float kLeak = 0.998f;
    // Slope per half period that the integrator loses between pulses, so the sawtooth stays put.
    static constexpr float kSawSlope = 0.498f;
    static constexpr float kSincGuard = 1e-7f;
    static constexpr double kSemitone = 0.08333333333333333;

    // shape 0 = sawtooth .. 1 = pulse; width is the stored width (1 - the normalised width);
    // pitch is in semitones, 69 = 440 Hz.
    double step(float shape, float width, double pitch) {
        const double frequency = 440.0 * dspmath::exp2((pitch - 69.0) * kSemitone);
        const double half = DspContext::current().sampleRate * 0.5 / frequency;
        const double period = half * 2.0;
        const double slope = -static_cast<double>(kSawSlope) / half;
        const double d2 = dspmath::fmod(width * period + phase, period) - half;
        phase = dspmath::fmod(phase + 1.0, period);
        const double d1 = phase - half;
        const double g = sinc(d1);
        const double h = sinc(d2);
        const double a = shape;
        integrator = g + (1.0 - a) * slope + static_cast<double>(kLeak) * integrator - a * h;
        return integrator;
    }

    double phase = 0.0;
    double integrator = 0.0;

private:
    static double sinc(double d) {
        if (d > static_cast<double>(kSincGuard) || d < -static_cast<double>(kSincGuard)) {
            const double x = static_cast<double>(dspmath::kPiF) * d;
            return dspmath::sin(x) / x;
        }
        return 1.0;
    }
};
