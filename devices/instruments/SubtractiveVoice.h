#pragma once
// One note of the subtractive synthesizer: three band-limited oscillators and noise through a
// state-variable filter whose cutoff follows an envelope, shaped by an amplitude envelope, with
// a third envelope bending the pitch.
#include <array>

#include "devices/Voice.h"
#include "devices/dsp/BandLimitedOscillator.h"
#include "devices/dsp/Envelope.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/instruments/VoiceKernels.h"

class SubtractiveSynth;

class SubtractiveVoice : public Voice {
public:
    static constexpr int kOscillatorCount = 3;

    // Draws each oscillator's start phase from the shared noise source, oscillator 1 first.
    explicit SubtractiveVoice(SubtractiveSynth* owner);

    // The per-frame values of one chunk, filled by control() and the kernels.
    struct Frames {
        double pitchBase[voicekernels::kChunk] = {};
        double vibratoPhase[voicekernels::kChunk] = {};
        double noise[voicekernels::kChunk] = {};
        double amplitude[voicekernels::kChunk] = {};
        float cutoff[voicekernels::kChunk] = {};
        float mix[voicekernels::kChunk] = {};
        float coefficient[voicekernels::kChunk] = {};
        float output[voicekernels::kChunk] = {};
    };

    void run(double songPosition, float** outputs, int numSamples) override;
    // Steps the envelopes and the vibrato over up to count frames and draws the frames' noise,
    // writing what the audio stages need into frames; returns the frames the voice sounds,
    // fewer than count when it ends (it is then no longer active).
    int control(int count, Frames& frames);
    void noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) override;
    void noteOff() override;

    Envelope ampEnvelope;
    Envelope filterEnvelope;
    Envelope pitchEnvelope;
    std::array<BandLimitedOscillator, kOscillatorCount> oscillators;
    StateVariableFilter filter;
};
