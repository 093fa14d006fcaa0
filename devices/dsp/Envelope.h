#pragma once
// Attack-decay-sustain-release generator on a millisecond time axis, advanced one sample at a
// time: a linear attack, then quadratic decay and release curves that start steep and flatten.
#include "devices/DspContext.h"

enum class EnvelopeState : int { Attack = 0, Decay = 1, Sustain = 2, Release = 3, Finished = 4 };

class Envelope {
public:
    void trigger(float attackMs, float decayMs, float sustainLevel, float releaseMs) {
        attack = attackMs;
        decay = decayMs;
        sustain = sustainLevel;
        release = releaseMs;
        position = 0.0f;
        state = EnvelopeState::Attack;
    }

    double value() const {
        const double p = position;
        switch (state) {
            case EnvelopeState::Attack:
                return p / attack;
            case EnvelopeState::Decay: {
                const double remaining = 1.0 - p / decay;
                const double a = remaining * remaining;
                return a + sustain * (1.0 - a);
            }
            case EnvelopeState::Sustain:
                return sustain;
            case EnvelopeState::Release: {
                const double remaining = 1.0 - p / release;
                return releaseLevel * (remaining * remaining);
            }
            default:
                return 0.0;
        }
    }

    // How far one sample moves the position, in milliseconds.
    static double stepAt(double sampleRate) { return 1000.0 / sampleRate; }

    void advance() { advance(stepAt(DspContext::current().sampleRate)); }

    // The same with the step worked out by the caller once for many samples. The new position is
    // formed and compared in double precision, then stored as float.
    void advance(double step) {
        switch (state) {
            case EnvelopeState::Attack: {
                const double t = position + step;
                if (t >= attack) {
                    state = EnvelopeState::Decay;
                    position = static_cast<float>(t - attack);
                } else {
                    position = static_cast<float>(t);
                }
                break;
            }
            case EnvelopeState::Decay: {
                const double t = position + step;
                if (t >= decay) state = EnvelopeState::Sustain;
                position = static_cast<float>(t);
                break;
            }
            case EnvelopeState::Release: {
                const double t = position + step;
                if (t >= release) state = EnvelopeState::Finished;
                position = static_cast<float>(t);
                break;
            }
            default:
                break;
        }
    }

    // Releases from the level reached so far, whatever the stage (from Finished: level 0).
    void noteOff() {
        releaseLevel = static_cast<float>(value());
        position = 0.0f;
        state = EnvelopeState::Release;
    }

    EnvelopeState state = EnvelopeState::Finished;
    float attack = 1.0f;
    float decay = 5.0f;
    float sustain = 0.5f;
    float release = 1.5f;
    float position = 0.0f;
    float releaseLevel = 0.0f;
};
