#include "devices/instruments/FmVoice.h"

#include "devices/DspContext.h"
#include "devices/instruments/FmSynth.h"

FmVoice::FmVoice(FmSynth* owner) : Voice(owner) { ending = &carrierEnvelope; }

void FmVoice::noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) {
    Voice::noteOn(noteNumber, velocity, detuneSemitones, panPosition);
    const FmSynth& synth = *static_cast<const FmSynth*>(owner);
    // Both operators start from the same random phase, in the accumulator's own unit.
    const double start = DspContext::current().nextNoise();
    modulatorPhase = start;
    carrierPhase = start;
    modulatorEnvelope.trigger(synth.modulatorAttack, synth.modulatorDecay, synth.modulatorSustain,
                              synth.modulatorRelease);
    carrierEnvelope.trigger(synth.carrierAttack, synth.carrierDecay, synth.carrierSustain,
                            synth.carrierRelease);
    modulatorOutput = 0.0;
    carrierOutput = 0.0;
}

void FmVoice::noteOff() {
    modulatorEnvelope.noteOff();
    carrierEnvelope.noteOff();
}

void FmVoice::run(double, float** outputs, int numSamples) {
    FmVoice* self = this;
    static_cast<FmSynth*>(owner)->runGroup(&self, 1, outputs[0], outputs[1], numSamples,
                                           voicekernels::kernels());
}

int FmVoice::control(int count, Frames& frames) {
    const FmSynth& synth = *static_cast<const FmSynth*>(owner);
    const double vibratoStep = synth.vibratoFrequency / DspContext::current().sampleRate;
    for (int i = 0; i < count; ++i) {
        frames.modulatorEnvelope[i] = modulatorEnvelope.value();
        frames.carrierEnvelope[i] = carrierEnvelope.value();
        frames.vibratoPhase[i] = vibratoPhase;
        carrierEnvelope.advance();
        if (carrierEnvelope.state == EnvelopeState::Finished) {
            active = false;
            return i + 1;
        }
        vibratoPhase += vibratoStep;
        modulatorEnvelope.advance();
    }
    return count;
}
