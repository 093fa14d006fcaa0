#include "devices/instruments/SubtractiveVoice.h"

#include "devices/DspContext.h"
#include "devices/DspMath.h"
#include "devices/instruments/SubtractiveSynth.h"

namespace {

constexpr float kPi = 3.141592f;
constexpr float kVolumeScale = 0.4f;
// The voice's output is inverted in polarity.
constexpr float kOutputScale = -16.0f;
// Coarse 0..1 gives 0..24 whole semitones.
constexpr float kCoarseSpan = 24.99f;
constexpr float kMaxCutoffHz = 19980.0f;

}  // namespace

static_assert(SubtractiveVoice::kOscillatorCount == SubtractiveSynth::kOscillatorCount);

SubtractiveVoice::SubtractiveVoice(SubtractiveSynth* owner) : Voice(owner) {
    // The phase counts samples, so a start phase of up to +-2 pi samples is a small offset.
    for (BandLimitedOscillator& oscillator : oscillators)
        oscillator.phase = DspContext::nextNoise() * 2.0 * static_cast<double>(kPi);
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

void SubtractiveVoice::run(double, float** outputs, int numSamples) {
    const SubtractiveSynth& synth = *static_cast<const SubtractiveSynth*>(owner);

    filter.type = synth.filterType;
    filter.resonance = synth.filterResonance;
    const double vibratoStep = synth.vibratoFrequency / DspContext::sampleRate;
    const double volume = static_cast<double>(kVolumeScale) * synth.masterVolume;
    const float gain = static_cast<float>(static_cast<double>(kOutputScale) * (volume * volume));
    const float leftGain = static_cast<float>(dspmath::sqrt(1.0 - pan));
    const float rightGain = static_cast<float>(dspmath::sqrt(static_cast<double>(pan)));

    std::array<double, kOscillatorCount> tune{};
    std::array<float, kOscillatorCount> level{};
    for (int k = 0; k < kOscillatorCount; ++k) {
        const SubtractiveSynth::OscillatorSettings& s = synth.oscillatorSettings[k];
        tune[k] = dspmath::floor(s.coarse * static_cast<double>(kCoarseSpan)) + s.fine;
        level[k] = static_cast<float>(static_cast<double>(s.volume) * s.volume);
    }
    const double noiseVolume = synth.noiseVolume;
    const float noiseLevel = static_cast<float>(noiseVolume * noiseVolume);

    const double cutoffBase = synth.filterCutoff;
    const double maxCutoff = kMaxCutoffHz;
    const double envelopeAmount = 2.0 * static_cast<double>(synth.filterEnvAmount) - 1.0;
    const double pitchEnvAmount = synth.pitchEnvAmount;
    const double notePitch = static_cast<double>(note) + detune;
    const double vibratoAmount = synth.vibratoAmount;
    const double pitchOffset =
        static_cast<double>(SynthDevice::kPitchOffsetSemitones) * synth.pitchOffset;

    float* left = outputs[0];
    float* right = outputs[1];
    for (int i = 0; i < numSamples; ++i) {
        double cutoff = cutoffBase + filterEnvelope.value() * maxCutoff * envelopeAmount;
        if (cutoff < 0.0) cutoff = 0.0;
        if (cutoff > maxCutoff) cutoff = maxCutoff;
        filter.frequency = static_cast<float>(cutoff);

        const double pitch = pitchEnvelope.value() * pitchEnvAmount + notePitch +
                             dspmath::sin(vibratoPhase) * vibratoAmount + pitchOffset;

        float mix = 0.0f;
        for (int k = 0; k < kOscillatorCount; ++k) {
            // A muted oscillator is not stepped: it resumes where it stood when unmuted.
            if (level[k] > 0.0f) {
                const SubtractiveSynth::OscillatorSettings& s = synth.oscillatorSettings[k];
                mix = static_cast<float>(
                    mix + oscillators[k].step(s.shape, s.width, pitch + tune[k]) * level[k]);
            }
        }
        if (noiseLevel > 0.0f) mix = static_cast<float>(mix + DspContext::nextNoise() * noiseLevel);

        const float y = filter.process(mix);
        const double v = ampEnvelope.value() * y * gain;
        left[i] = static_cast<float>(left[i] + v * leftGain);
        right[i] = static_cast<float>(right[i] + v * rightGain);

        ampEnvelope.advance();
        if (ampEnvelope.state == EnvelopeState::Finished) {
            active = false;
            return;
        }

        vibratoPhase += vibratoStep;
        filterEnvelope.advance();
        pitchEnvelope.advance();
    }
}
