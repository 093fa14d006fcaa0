/*
 * Starts, releases and steps one note, leaving the audio itself to the owning FmSynth. noteOn()
 * loads the owner's envelope settings into the voice, control() turns envelopes and vibrato into
 * per-frame arrays for one chunk, and run() passes the voice to the owner's group path as a group
 * of one. The carrier envelope decides how long the note lives: when it finishes, control() clears
 * active and returns a shorter count.
 */
#include "devices/instruments/FmVoice.h"

#include "devices/DspContext.h"
#include "devices/instruments/FmSynth.h"

FmVoice::FmVoice(FmSynth* owner) : Voice(owner) { ending = &carrierEnvelope; }

// Draws exactly one noise value per started voice, the number FmSynth::noiseDraws announces. A
// second draw here would break that count.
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
    // Cleared so that a reused voice carries nothing over from its previous note.
    modulatorOutput = 0.0;
    carrierOutput = 0.0;
}

// Only starts the releases; the voice stays active until control() sees the carrier envelope
// finish.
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
    const double step = Envelope::stepAt(DspContext::current().sampleRate);
    // Copies, which the frames' arrays cannot alias.
    Envelope modulator = modulatorEnvelope;
    Envelope carrier = carrierEnvelope;
    double phase = vibratoPhase;
    int sounding = count;
    // Both envelopes must be holding: then neither can finish in this chunk, and sounding stays at
    // count.
    if (modulator.state == EnvelopeState::Sustain && carrier.state == EnvelopeState::Sustain) {
        // A held note: only the vibrato moves.
        const double modulatorLevel = modulator.value();
        const double carrierLevel = carrier.value();
        for (int i = 0; i < count; ++i) {
            frames.modulatorEnvelope[i] = modulatorLevel;
            frames.carrierEnvelope[i] = carrierLevel;
            frames.vibratoPhase[i] = phase;
            phase += vibratoStep;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            frames.modulatorEnvelope[i] = modulator.value();
            frames.carrierEnvelope[i] = carrier.value();
            frames.vibratoPhase[i] = phase;
            // The frame's values are stored before the step, so the frame in which the carrier
            // finishes still sounds: finishing at i = 9 returns 10.
            carrier.advance(step);
            if (carrier.state == EnvelopeState::Finished) {
                active = false;
                sounding = i + 1;
                break;
            }
            phase += vibratoStep;
            modulator.advance(step);
        }
    }
    modulatorEnvelope = modulator;
    carrierEnvelope = carrier;
    vibratoPhase = phase;
    return sounding;
}
