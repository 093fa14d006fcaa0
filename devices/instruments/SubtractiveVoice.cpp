#include "devices/instruments/SubtractiveVoice.h"

#include "devices/DspContext.h"
#include "devices/dsp/DspMath.h"
#include "devices/instruments/SubtractiveSynth.h"

namespace {

constexpr float kMaxCutoffHz = 19980.0f;

}  // namespace

static_assert(SubtractiveVoice::kOscillatorCount == SubtractiveSynth::kOscillatorCount);

SubtractiveVoice::SubtractiveVoice(SubtractiveSynth* owner) : Voice(owner) {
    ending = &ampEnvelope;
    // The phase counts samples, so a start phase of up to +-2 pi samples is a small offset.
    for (BandLimitedOscillator& oscillator : oscillators)
        oscillator.phase =
            DspContext::current().nextNoise() * 2.0 * static_cast<double>(dspmath::kPiF);
}

// Oscillators, filter and vibrato carry on from this voice's previous note.
void SubtractiveVoice::noteOn(int noteNumber, int velocity, float detuneSemitones,
                              float panPosition) {
    Voice::noteOn(noteNumber, velocity, detuneSemitones, panPosition);
    const SubtractiveSynth& synth = *static_cast<const SubtractiveSynth*>(owner);
    ampEnvelope.trigger(synth.ampAttack, synth.ampDecay, synth.ampSustain, synth.ampRelease);
    filterEnvelope.trigger(synth.filterAttack, synth.filterDecay, synth.filterSustain,
                           synth.filterRelease);
    pitchEnvelope.trigger(synth.pitchAttack, synth.pitchDecay, synth.pitchSustain,
                          synth.pitchRelease);
}

void SubtractiveVoice::noteOff() {
    ampEnvelope.noteOff();
    filterEnvelope.noteOff();
    pitchEnvelope.noteOff();
}

void SubtractiveVoice::run(double songPosition, float** outputs, int numSamples) {
    (void)songPosition;
    SubtractiveVoice* self = this;
    static_cast<SubtractiveSynth*>(owner)->runGroup(&self, 1, outputs[0], outputs[1], numSamples,
                                                    voicekernels::kernels());
}

int SubtractiveVoice::control(int count, Frames& frames) {
    const SubtractiveSynth& synth = *static_cast<const SubtractiveSynth*>(owner);
    const double vibratoStep = synth.vibratoFrequency / DspContext::current().sampleRate;
    const double cutoffBase = synth.filterCutoff;
    const double maxCutoff = kMaxCutoffHz;
    const double envelopeAmount = 2.0 * static_cast<double>(synth.filterEnvAmount) - 1.0;
    const double pitchEnvAmount = synth.pitchEnvAmount;
    const double notePitch = static_cast<double>(note) + detune;
    const double noiseVolume = synth.noiseVolume;
    const bool noise = static_cast<float>(noiseVolume * noiseVolume) > 0.0f;
    const double step = Envelope::stepAt(DspContext::current().sampleRate);
    // The loop works on copies: the frames' arrays could otherwise alias the envelopes, and
    // every store would reload them.
    Envelope amp = ampEnvelope;
    Envelope filterEnv = filterEnvelope;
    Envelope pitchEnv = pitchEnvelope;
    double phase = vibratoPhase;
    const auto cutoffOf = [&](double envelope) {
        double cutoff = cutoffBase + envelope * maxCutoff * envelopeAmount;
        if (cutoff < 0.0) cutoff = 0.0;
        if (cutoff > maxCutoff) cutoff = maxCutoff;
        return static_cast<float>(cutoff);
    };
    int sounding = count;
    if (amp.state == EnvelopeState::Sustain && filterEnv.state == EnvelopeState::Sustain &&
        pitchEnv.state == EnvelopeState::Sustain) {
        // A held note: the envelopes stand still at their sustain levels, and only the vibrato
        // moves.
        const float cutoff = cutoffOf(filterEnv.value());
        const double pitchBase = pitchEnv.value() * pitchEnvAmount + notePitch;
        const double amplitude = amp.value();
        for (int i = 0; i < count; ++i) {
            frames.cutoff[i] = cutoff;
            frames.pitchBase[i] = pitchBase;
            frames.vibratoPhase[i] = phase;
            frames.amplitude[i] = amplitude;
            phase += vibratoStep;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            frames.cutoff[i] = cutoffOf(filterEnv.value());
            frames.pitchBase[i] = pitchEnv.value() * pitchEnvAmount + notePitch;
            frames.vibratoPhase[i] = phase;
            frames.amplitude[i] = amp.value();
            amp.advance(step);
            if (amp.state == EnvelopeState::Finished) {
                active = false;
                sounding = i + 1;
                break;
            }
            phase += vibratoStep;
            filterEnv.advance(step);
            pitchEnv.advance(step);
        }
    }
    ampEnvelope = amp;
    filterEnvelope = filterEnv;
    pitchEnvelope = pitchEnv;
    vibratoPhase = phase;
    // One draw per sounding frame; nothing else draws between them, so they can come after the
    // envelopes. The shared noise source is touched only when the noise is on, which is what
    // lets voices without noise run on any render thread.
    if (noise)
        for (int i = 0; i < sounding; ++i) frames.noise[i] = DspContext::current().nextNoise();
    return sounding;
}
