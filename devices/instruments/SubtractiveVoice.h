#pragma once
// One note of the subtractive synthesizer: three band-limited oscillators and noise through a
// state-variable filter whose cutoff follows an envelope, shaped by an amplitude envelope, with
// a third envelope bending the pitch.
#include <array>

#include "devices/Envelope.h"
#include "devices/StateVariableFilter.h"
#include "devices/Voice.h"
#include "devices/instruments/BandLimitedOscillator.h"

class SubtractiveSynth;

class SubtractiveVoice : public Voice {
public:
    static constexpr int kOscillatorCount = 3;

    // Draws each oscillator's start phase from the shared noise source, oscillator 1 first.
    explicit SubtractiveVoice(SubtractiveSynth* owner);

    void run(double songPosition, float** outputs, int numSamples) override;
    void noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) override;
    void noteOff() override;

    Envelope ampEnvelope;
    Envelope filterEnvelope;
    Envelope pitchEnvelope;
    std::array<BandLimitedOscillator, kOscillatorCount> oscillators;
    StateVariableFilter filter;
};
