#include "devices/instruments/SubtractiveSynth.h"

#include <algorithm>
#include <memory>

#include "devices/DspContext.h"

#include "devices/ParamRows.h"
#include "devices/dsp/DspMath.h"
#include "devices/instruments/SubtractiveVoice.h"

namespace {

constexpr float kFilterTypeStep = 0.33333334f;
constexpr float kVolumeScale = 0.4f;
// The voice's output is inverted in polarity.
constexpr float kOutputScale = -16.0f;
// Coarse 0..1 gives 0..24 whole semitones.
constexpr float kCoarseSpan = 24.99f;

}  // namespace

SubtractiveSynth::SubtractiveSynth()
    : SynthDevice(params()),
      frames(std::make_unique<SubtractiveVoice::Frames[]>(voicekernels::kMaxLanes)) {
    for (auto& voice : voices) voice = std::make_unique<SubtractiveVoice>(this);
}

std::uint64_t SubtractiveSynth::noiseDraws(int frames) {
    const double noise = noiseVolume;
    if (!(static_cast<float>(noise * noise) > 0.0f)) return 0;
    Envelope started;
    started.trigger(ampAttack, ampDecay, ampSustain, ampRelease);
    return countDraws(frames, 0, true, started);
}

void SubtractiveSynth::runVoices(double, float* left, float* right, int length) {
    const voicekernels::VoiceKernels& kernels = voicekernels::kernels();
    std::array<SubtractiveVoice*, kPoolSize> active;
    int count = 0;
    for (int v = 0; v < startedVoices(); ++v)
        if (voices[v] && voices[v]->active)
            active[count++] = static_cast<SubtractiveVoice*>(voices[v].get());
    // Noise is drawn voice after voice. Voices side by side keep that order only when the whole
    // piece fits in one chunk, so a longer piece with noise runs its voices one at a time.
    const double noise = noiseVolume;
    const bool noisy = static_cast<float>(noise * noise) > 0.0f;
    const int width = noisy && length > voicekernels::kChunk ? 1 : kernels.lanes;
    for (int first = 0; first < count; first += width)
        runGroup(active.data() + first, std::min(width, count - first), left, right, length,
                 kernels);
}

void SubtractiveSynth::runGroup(SubtractiveVoice* const* group, int count, float* left,
                                float* right, int length,
                                const voicekernels::VoiceKernels& kernels) {
    using voicekernels::kChunk;
    const double volume = static_cast<double>(kVolumeScale) * masterVolume;
    const float gain = static_cast<float>(static_cast<double>(kOutputScale) * (volume * volume));
    voicekernels::SubtractiveMixJob mixJob;
    mixJob.sampleRate = DspContext::current().sampleRate;
    mixJob.vibratoAmount = vibratoAmount;
    mixJob.pitchOffset = static_cast<double>(kPitchOffsetSemitones) * pitchOffset;
    for (int k = 0; k < kOscillatorCount; ++k) {
        const OscillatorSettings& s = oscillatorSettings[k];
        voicekernels::SubtractiveMixJob::Oscillator& o = mixJob.oscillators[k];
        o.tune = dspmath::floor(s.coarse * static_cast<double>(kCoarseSpan)) + s.fine;
        o.level = static_cast<float>(static_cast<double>(s.volume) * s.volume);
        o.on = o.level > 0.0f;
        o.shape = s.shape;
        o.width = s.width;
    }
    const double noise = noiseVolume;
    mixJob.noiseLevel = static_cast<float>(noise * noise);
    const bool noisy = mixJob.noiseLevel > 0.0f;

    std::array<bool, voicekernels::kMaxLanes> running{};
    std::array<float, voicekernels::kMaxLanes> leftGain{}, rightGain{};
    for (int j = 0; j < count; ++j) {
        running[j] = true;
        leftGain[j] = static_cast<float>(dspmath::sqrt(1.0 - group[j]->pan));
        rightGain[j] = static_cast<float>(dspmath::sqrt(static_cast<double>(group[j]->pan)));
    }
    std::array<int, voicekernels::kMaxLanes> sounding{};
    for (int start = 0; start < length; start += kChunk) {
        const int n = std::min(kChunk, length - start);
        voicekernels::FilterLaneJob filterJob;
        filterJob.type = static_cast<int>(filterType);
        filterJob.resonance = filterResonance;
        for (int j = 0; j < count; ++j) {
            sounding[j] = 0;
            if (!running[j]) continue;
            SubtractiveVoice& voice = *group[j];
            SubtractiveVoice::Frames& f = frames[j];
            voice.filter.type = filterType;
            voice.filter.resonance = filterResonance;
            sounding[j] = voice.control(n, f);
            mixJob.count = sounding[j];
            mixJob.pitchBase = f.pitchBase;
            mixJob.vibratoPhase = f.vibratoPhase;
            for (int k = 0; k < kOscillatorCount; ++k) {
                mixJob.oscillators[k].phase = &voice.oscillators[k].phase;
                mixJob.oscillators[k].integrator = &voice.oscillators[k].integrator;
            }
            mixJob.noise = noisy ? f.noise : nullptr;
            mixJob.cutoff = f.cutoff;
            mixJob.cachedFrequency = &voice.filter.coefficientFrequency;
            mixJob.cachedRate = &voice.filter.coefficientRate;
            mixJob.cachedCoefficient = &voice.filter.f;
            mixJob.mix = f.mix;
            mixJob.coefficient = f.coefficient;
            kernels.subtractiveMix(mixJob);
            if (sounding[j] > 0) voice.filter.frequency = f.cutoff[sounding[j] - 1];
            voicekernels::FilterLaneJob::Lane& lane = filterJob.lanes[filterJob.laneCount++];
            lane.count = sounding[j];
            lane.input = f.mix;
            lane.coefficient = f.coefficient;
            lane.output = f.output;
            lane.low = &voice.filter.low;
            lane.band = &voice.filter.band;
            lane.lastInput = &voice.filter.lastInput;
            lane.q = &voice.filter.q;
            lane.f = &voice.filter.f;
        }
        if (filterJob.laneCount == 0) break;
        kernels.filterLanes(filterJob);
        for (int j = 0; j < count; ++j) {
            if (!running[j]) continue;
            const SubtractiveVoice::Frames& f = frames[j];
            float* l = left + start;
            float* r = right + start;
            for (int i = 0; i < sounding[j]; ++i) {
                const double v = f.amplitude[i] * f.output[i] * gain;
                l[i] = static_cast<float>(l[i] + v * leftGain[j]);
                r[i] = static_cast<float>(r[i] + v * rightGain[j]);
            }
            running[j] = group[j]->active;
        }
    }
}

StateVariableType SubtractiveSynth::filterTypeFromParam(float x) {
    // 3x is rounded to float before it is rounded to an integer, so x = 1/6 is an exact half
    // and goes to the even neighbour (Lowpass).
    const float scaled = static_cast<float>(3.0 * x);
    return static_cast<StateVariableType>(dspmath::roundToInt(scaled));
}

float SubtractiveSynth::filterTypeParam(StateVariableType type) {
    return static_cast<float>(static_cast<int>(type) * static_cast<double>(kFilterTypeStep));
}

// Names one setting of one oscillator for a table row.
template <int kOscillator, float SubtractiveSynth::OscillatorSettings::*Setting>
constexpr auto SubtractiveSynth::oscillatorSetting() {
    return ParamRows::Element<&SubtractiveSynth::oscillatorSettings, kOscillator, Setting>{};
}

std::span<const ParamInfo> SubtractiveSynth::params() {
    using R = ParamRows;
    using S = OscillatorSettings;
    static const std::array<ParamInfo, ParamCount> table = withSharedParams(
        std::array<ParamInfo, ParamCount>{{
            R::plain<oscillatorSetting<0, &S::shape>()>("osc1Shape", 0.0f),
            R::complement<oscillatorSetting<0, &S::width>()>("osc1Width", 0.5f),
            R::plain<oscillatorSetting<0, &S::volume>()>("osc1Volume", 1.0f),
            R::plain<oscillatorSetting<0, &S::coarse>()>("osc1Coarse", 0.0f),
            R::plain<oscillatorSetting<0, &S::fine>()>("osc1Fine", 0.0f),
            R::plain<oscillatorSetting<1, &S::shape>()>("osc2Shape", 0.0f),
            R::complement<oscillatorSetting<1, &S::width>()>("osc2Width", 0.5f),
            R::plain<oscillatorSetting<1, &S::volume>()>("osc2Volume", 0.0f),
            R::plain<oscillatorSetting<1, &S::coarse>()>("osc2Coarse", 0.0f),
            R::plain<oscillatorSetting<1, &S::fine>()>("osc2Fine", 0.0f),
            R::plain<oscillatorSetting<2, &S::shape>()>("osc3Shape", 0.0f),
            R::complement<oscillatorSetting<2, &S::width>()>("osc3Width", 0.5f),
            R::plain<oscillatorSetting<2, &S::volume>()>("osc3Volume", 0.0f),
            R::plain<oscillatorSetting<2, &S::coarse>()>("osc3Coarse", 0.0f),
            R::plain<oscillatorSetting<2, &S::fine>()>("osc3Fine", 0.0f),
            R::plain<&SubtractiveSynth::noiseVolume>("noiseVolume", 0.0f),
            R::physical<&SubtractiveSynth::filterType, &filterTypeFromParam, &filterTypeParam>(
                "filterType", "type", StateVariableType::Lowpass),
            R::frequency<&SubtractiveSynth::filterCutoff>("filterCutoff", kDefaultCutoffHz),
            R::complement<&SubtractiveSynth::filterResonance>("filterResonance",
                                                              1.0f - kDefaultResonance),
            R::plain<&SubtractiveSynth::filterEnvAmount>("filterEnvAmount",
                                                         kDefaultFilterEnvAmount),
            R::envelopeTime<&SubtractiveSynth::ampAttack>("ampAttack", kDefaultAttackMs),
            R::envelopeTime<&SubtractiveSynth::ampDecay>("ampDecay", kDefaultDecayMs),
            R::plain<&SubtractiveSynth::ampSustain>("ampSustain", kDefaultSustain),
            R::envelopeTime<&SubtractiveSynth::ampRelease>("ampRelease", kDefaultReleaseMs),
            R::envelopeTime<&SubtractiveSynth::filterAttack>("filterAttack", kDefaultAttackMs),
            R::envelopeTime<&SubtractiveSynth::filterDecay>("filterDecay", kDefaultDecayMs),
            R::plain<&SubtractiveSynth::filterSustain>("filterSustain", kDefaultFilterSustain),
            R::envelopeTime<&SubtractiveSynth::filterRelease>("filterRelease", kDefaultReleaseMs),
            R::plain<&SubtractiveSynth::masterVolume>("masterVolume", kDefaultMasterVolume),
            {},
            {},
            {},
            {},
            {},
            {},
            R::envelopeTime<&SubtractiveSynth::pitchAttack>("pitchAttack", kDefaultAttackMs),
            R::envelopeTime<&SubtractiveSynth::pitchDecay>("pitchDecay", kDefaultDecayMs),
            R::plain<&SubtractiveSynth::pitchSustain>("pitchSustain", kDefaultSustain),
            R::envelopeTime<&SubtractiveSynth::pitchRelease>("pitchRelease", kDefaultReleaseMs),
            R::physical<&SubtractiveSynth::pitchEnvAmount,
                        &ParamScale::bipolarIn<kPitchEnvRangeSemitones>,
                        &ParamScale::bipolarParamIn<kPitchEnvRangeSemitones>>("pitchEnvAmount",
                                                                              "semitones", 0.0f),
        }},
        FirstSharedParam);
    return table;
}
