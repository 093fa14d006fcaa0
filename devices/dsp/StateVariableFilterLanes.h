#pragma once
// kLanes independent state-variable filters of one type, stepped together one frame at a time.
// One filter's recursion is bound by the latency of its dependent steps; lanes over separate
// channels or devices fill that wait. Each lane does exactly the arithmetic of
// StateVariableFilter::process, in the same order and precision, so a lane's output equals the
// scalar filter's bit for bit whether or not the compiler turns the lane loops into vectors.
// Unused lanes keep zero state and coefficients: they stay finite and touch nothing.
#include "devices/dsp/StateVariableFilter.h"

template <int kLanes>
class StateVariableFilterLanes {
public:
    static constexpr double kGuard = StateVariableFilter::kDenormalGuard;

    // Takes over the scalar filter's state and its coefficients for the current settings.
    void load(int lane, StateVariableFilter& filter) {
        filter.prepare();
        type = filter.type;
        f[lane] = filter.f;
        q[lane] = filter.q;
        low[lane] = filter.low;
        band[lane] = filter.band;
        lastInput[lane] = filter.lastInput;
    }

    void store(int lane, StateVariableFilter& filter) const {
        filter.low = low[lane];
        filter.band = band[lane];
        filter.lastInput = lastInput[lane];
    }

    // One frame: x[j] in, y[j] out for every lane (x and y may be the same array).
    void process(const float* x, float* y) {
        switch (type) {
            case StateVariableType::Highpass:
                processAs<StateVariableType::Highpass>(x, y);
                break;
            case StateVariableType::Bandpass:
                processAs<StateVariableType::Bandpass>(x, y);
                break;
            case StateVariableType::Notch:
                processAs<StateVariableType::Notch>(x, y);
                break;
            default:
                processAs<StateVariableType::Lowpass>(x, y);
                break;
        }
    }

    StateVariableType type = StateVariableType::Lowpass;
    float f[kLanes] = {};
    float q[kLanes] = {};
    float low[kLanes] = {};
    float band[kLanes] = {};
    float lastInput[kLanes] = {};

private:
    template <StateVariableType kType>
    static double output(double high, float band, float low) {
        if constexpr (kType == StateVariableType::Highpass) return high;
        if constexpr (kType == StateVariableType::Bandpass) return band;
        if constexpr (kType == StateVariableType::Notch) return high + low;
        return low;
    }

    template <StateVariableType kType>
    void processAs(const float* x, float* y) {
        for (int j = 0; j < kLanes; ++j) {
            const float s = x[j];
            const double fj = f[j];
            const double qj = q[j];
            const float midpoint =
                static_cast<float>((static_cast<double>(lastInput[j]) + s) * 0.5);
            // First step, on the midpoint.
            const float low1 = static_cast<float>(low[j] + fj * band[j] + kGuard);
            const double high1 = qj * (static_cast<double>(midpoint) - band[j]) - low1 + kGuard;
            const float band1 = static_cast<float>(band[j] + fj * high1 + kGuard);
            const float o1 = static_cast<float>(output<kType>(high1, band1, low1));
            // Second step, on the input.
            const float low2 = static_cast<float>(low1 + fj * band1 + kGuard);
            const double high2 = qj * (static_cast<double>(s) - band1) - low2 + kGuard;
            const float band2 = static_cast<float>(band1 + fj * high2 + kGuard);
            const double o2 = output<kType>(high2, band2, low2);
            low[j] = low2;
            band[j] = band2;
            lastInput[j] = s;
            y[j] = static_cast<float>((o2 + o1) * 0.5 + kGuard);
        }
    }
};

// Runs two banks in series (first, then second on first's output) over n >= 1 frames of
// lane-major runs: in[lane][i] to out[lane][i], which may be the same array. The second bank's
// frame i - 1 steps beside the first bank's frame i, so the two independent recursions share
// one iteration and their waits overlap; each bank still sees its frames in order.
template <int kLanes, int kFrames>
void processInSeries(StateVariableFilterLanes<kLanes>& first,
                     StateVariableFilterLanes<kLanes>& second, const float (*in)[kFrames],
                     float (*out)[kFrames], int n) {
    float x[kLanes];
    float between[kLanes];
    float next[kLanes];
    float y[kLanes];
    for (int j = 0; j < kLanes; ++j) x[j] = in[j][0];
    first.process(x, between);
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < kLanes; ++j) x[j] = in[j][i];
        first.process(x, next);
        second.process(between, y);
        for (int j = 0; j < kLanes; ++j) {
            out[j][i - 1] = y[j];
            between[j] = next[j];
        }
    }
    second.process(between, y);
    for (int j = 0; j < kLanes; ++j) out[j][n - 1] = y[j];
}
