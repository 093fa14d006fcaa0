#pragma once
// kLanes independent state-variable filters of one type, stepped together one frame at a time.
// One filter's recursion is bound by the latency of its dependent steps; lanes over separate
// channels or devices fill that wait. Each lane runs StateVariableFilter's own sample step, so a
// lane's output equals the scalar filter's bit for bit whether or not the compiler turns the lane
// loops into vectors.
// Unused lanes keep zero state and coefficients: they stay finite and touch nothing.
#include "devices/dsp/StateVariableFilter.h"

template <int kLanes>
class StateVariableFilterLanes {
public:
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
    void processAs(const float* x, float* y) {
        for (int j = 0; j < kLanes; ++j) {
            const float s = x[j];
            double l = low[j];
            double b = band[j];
            const double out = StateVariableFilter::sample<dspsteps::ScalarOps>(
                StateVariableFilter::FixedType<kType>{}, s, f[j], q[j], l, b, lastInput[j]);
            low[j] = static_cast<float>(l);
            band[j] = static_cast<float>(b);
            lastInput[j] = s;
            y[j] = static_cast<float>(out);
        }
    }
};
