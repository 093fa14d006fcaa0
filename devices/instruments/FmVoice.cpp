#include "devices/instruments/FmVoice.h"

#include "devices/DspContext.h"
#include "devices/instruments/FmSynth.h"

namespace {

constexpr float kPi = 3.141592f;
// The modulator's output is scaled by this before it reaches the carrier; the carrier's own
// feedback uses the same factor, so both feedback paths are equally strong.
constexpr double kOperatorScale = 13.25;
constexpr float kTiny = 1e-24f;
constexpr float kDepthGuard = 1e-20f;
constexpr float kVolumeScale = 0.4f;
constexpr double kSemitone = 0.08333333333333333;

}  // namespace

FmVoice::FmVoice(FmSynth* owner) : Voice(owner) {}

void FmVoice::noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) {
    Voice::noteOn(noteNumber, velocity, detuneSemitones, panPosition);
    const FmSynth& synth = *static_cast<const FmSynth*>(owner);
    // Both operators start from the same random phase, in the accumulator's own unit.
    const double start = DspContext::nextNoise();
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
    const FmSynth& synth = *static_cast<const FmSynth*>(owner);
    const double sampleRate = DspContext::sampleRate;
    const double tiny = kTiny;

    const double vibratoStep = synth.vibratoFrequency / sampleRate;
    const double modulatorFeedback = synth.modulatorFeedback;
    const double carrierFeedback = synth.carrierFeedback;
    const double modulatorFeedbackGain = 0.5 * (modulatorFeedback * modulatorFeedback) + tiny;
    const double carrierFeedbackGain = 0.5 * (carrierFeedback * carrierFeedback) + tiny;
    const double modulationDepth = synth.modulationDepth;
    const float depth =
        static_cast<float>(modulationDepth * modulationDepth + static_cast<double>(kDepthGuard));
    const double volume = static_cast<double>(kVolumeScale) * synth.masterVolume;
    const float gain = static_cast<float>(volume * volume);
    const float leftGain = static_cast<float>(dspmath::sqrt(1.0 - pan));
    const float rightGain = static_cast<float>(dspmath::sqrt(static_cast<double>(pan)));
    const double basePitch =
        static_cast<double>(note) + detune +
        static_cast<double>(SynthDevice::kPitchOffsetSemitones) * synth.pitchOffset;
    const double vibratoAmount = synth.vibratoAmount;
    const double modulatorShape = synth.modulatorShape;
    const double carrierShape = synth.carrierShape;
    const double modulatorRatio = operatorRatio(synth.modulatorCoarse, synth.modulatorFine);
    const double carrierRatio = operatorRatio(synth.carrierCoarse, synth.carrierFine);
    const double pi = kPi;

    float* left = outputs[0];
    float* right = outputs[1];
    for (int i = 0; i < numSamples; ++i) {
        const double modulatorAngle = modulatorPhase / sampleRate * 2.0 * pi +
                                      (modulatorOutput * modulatorFeedbackGain + tiny);
        modulatorOutput =
            modulatorEnvelope.value() *
            (oddPartials(modulatorAngle) * modulatorShape + dspmath::sin(modulatorAngle) + tiny) *
            kOperatorScale;

        const double carrierAngle = (kOperatorScale * carrierOutput * carrierFeedbackGain + tiny) +
                                    carrierPhase / sampleRate * 2.0 * pi + depth * modulatorOutput;
        carrierOutput = carrierEnvelope.value() * (oddPartials(carrierAngle) * carrierShape +
                                                   dspmath::sin(carrierAngle) + tiny);

        left[i] = static_cast<float>(left[i] + carrierOutput * gain * leftGain);
        right[i] = static_cast<float>(right[i] + carrierOutput * gain * rightGain);

        carrierEnvelope.advance();
        if (carrierEnvelope.state == EnvelopeState::Finished) {
            active = false;
            return;
        }

        const double frequency =
            440.0 * dspmath::exp2((basePitch + dspmath::sin(vibratoPhase) * vibratoAmount - 69.0) *
                                  kSemitone);
        modulatorPhase += frequency * modulatorRatio;
        carrierPhase += frequency * carrierRatio;
        vibratoPhase += vibratoStep;
        modulatorEnvelope.advance();
    }
}
