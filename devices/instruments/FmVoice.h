#pragma once
// One note of the FM synthesizer: a modulator operator feeding the phase of a carrier operator,
// each a sine (optionally enriched with odd partials) with its own feedback and envelope.
#include "devices/Voice.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"
#include "devices/dsp/Envelope.h"
#include "devices/instruments/VoiceKernels.h"

class FmSynth;

// Integer frequency ratio 1..33 from coarse 0..1, plus a cubic offset of -1..+1 from fine
// (0 at fine 0.5).
inline double operatorRatio(double coarse, double fine) {
    constexpr float kCoarseSpan = 32.99f;
    const double offset = (fine - 0.5) * 2.0;
    return dspmath::floor(coarse * static_cast<double>(kCoarseSpan)) + 1.0 +
           offset * offset * offset + static_cast<double>(dspsteps::kTiny);
}

class FmVoice : public Voice {
public:
    explicit FmVoice(FmSynth* owner);

    // The per-frame values of one chunk, filled by control() and the kernels.
    struct Frames {
        double modulatorEnvelope[voicekernels::kChunk] = {};
        double carrierEnvelope[voicekernels::kChunk] = {};
        double vibratoPhase[voicekernels::kChunk] = {};
        double output[voicekernels::kChunk] = {};
    };

    void run(double songPosition, float** outputs, int numSamples) override;
    // Steps the envelopes and the vibrato over up to count frames, writing what the audio stage
    // needs into frames; returns the frames the voice sounds, fewer than count when it ends (it
    // is then no longer active).
    int control(int count, Frames& frames);
    void noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) override;
    void noteOff() override;

    Envelope modulatorEnvelope;
    Envelope carrierEnvelope;
    // Phase accumulators in hertz x samples (one cycle = the sample rate); never wrapped.
    double modulatorPhase = 0.0;
    double carrierPhase = 0.0;
    double modulatorOutput = 0.0;
    double carrierOutput = 0.0;
};
