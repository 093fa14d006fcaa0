#include "devices/instruments/SubtractiveSynth.h"

#include <algorithm>
#include <memory>

#include "devices/DspContext.h"

#include "devices/dsp/DspMath.h"
#include "devices/ParamScale.h"
#include "devices/instruments/SubtractiveVoice.h"

namespace {

constexpr float kFilterTypeStep = 0.33333334f;
constexpr float kVolumeScale = 0.4f;
// The voice's output is inverted in polarity.
constexpr float kOutputScale = -16.0f;
// Coarse 0..1 gives 0..24 whole semitones.
constexpr float kCoarseSpan = 24.99f;

double envelopeTimeMs(float x) { return ParamScale::envelopeTime(x); }
float envelopeTimeNormalised(double ms) {
    return ParamScale::envelopeTimeParam(static_cast<float>(ms));
}
double cutoffHz(float x) { return ParamScale::frequency(x); }
float cutoffNormalised(double hz) { return ParamScale::frequencyParam(static_cast<float>(hz)); }
double pitchEnvSemitones(float x) {
    return ParamScale::bipolar(x, SubtractiveSynth::kPitchEnvRangeSemitones);
}
float pitchEnvNormalised(double semitones) {
    return ParamScale::bipolarParam(static_cast<float>(semitones),
                                    SubtractiveSynth::kPitchEnvRangeSemitones);
}
double filterTypeIndex(float x) {
    return static_cast<double>(SubtractiveSynth::filterTypeFromParam(x));
}
float filterTypeNormalised(double type) {
    return SubtractiveSynth::filterTypeParam(
        static_cast<StateVariableType>(dspmath::roundToInt(type)));
}

ParamInfo plain(std::string_view name, float defaultValue) {
    return {name, "", defaultValue, nullptr, nullptr};
}

ParamInfo envelopeTime(std::string_view name, float defaultMs) {
    return {name, "ms", ParamScale::envelopeTimeParam(defaultMs), &envelopeTimeMs,
            &envelopeTimeNormalised};
}

}  // namespace

SubtractiveSynth::SubtractiveSynth()
    : SynthDevice(ParamCount),
      frames(std::make_unique<SubtractiveVoice::Frames[]>(voicekernels::kMaxLanes)) {
    for (auto& voice : voices) voice = std::make_unique<SubtractiveVoice>(this);
}

void SubtractiveSynth::runVoices(double, float* left, float* right, int length) {
    const voicekernels::VoiceKernels& kernels = voicekernels::kernels();
    std::array<SubtractiveVoice*, kPoolSize> active;
    int count = 0;
    for (auto& voice : voices)
        if (voice && voice->active) active[count++] = static_cast<SubtractiveVoice*>(voice.get());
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
    mixJob.sampleRate = DspContext::sampleRate;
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

std::span<const ParamInfo> SubtractiveSynth::params() {
    static const std::array<ParamInfo, ParamCount> table = withSharedParams(
        std::array<ParamInfo, ParamCount>{{
            plain("osc1Shape", 0.0f),
            plain("osc1Width", 0.5f),
            plain("osc1Volume", 1.0f),
            plain("osc1Coarse", 0.0f),
            plain("osc1Fine", 0.0f),
            plain("osc2Shape", 0.0f),
            plain("osc2Width", 0.5f),
            plain("osc2Volume", 0.0f),
            plain("osc2Coarse", 0.0f),
            plain("osc2Fine", 0.0f),
            plain("osc3Shape", 0.0f),
            plain("osc3Width", 0.5f),
            plain("osc3Volume", 0.0f),
            plain("osc3Coarse", 0.0f),
            plain("osc3Fine", 0.0f),
            plain("noiseVolume", 0.0f),
            {"filterType", "type", filterTypeParam(StateVariableType::Lowpass), &filterTypeIndex,
             &filterTypeNormalised},
            {"filterCutoff", "Hz", ParamScale::frequencyParam(kDefaultCutoffHz), &cutoffHz,
             &cutoffNormalised},
            plain("filterResonance", 1.0f - kDefaultResonance),
            plain("filterEnvAmount", kDefaultFilterEnvAmount),
            envelopeTime("ampAttack", kDefaultAttackMs),
            envelopeTime("ampDecay", kDefaultDecayMs),
            plain("ampSustain", kDefaultSustain),
            envelopeTime("ampRelease", kDefaultReleaseMs),
            envelopeTime("filterAttack", kDefaultAttackMs),
            envelopeTime("filterDecay", kDefaultDecayMs),
            plain("filterSustain", kDefaultFilterSustain),
            envelopeTime("filterRelease", kDefaultReleaseMs),
            plain("masterVolume", kDefaultMasterVolume),
            {},
            {},
            {},
            {},
            {},
            {},
            envelopeTime("pitchAttack", kDefaultAttackMs),
            envelopeTime("pitchDecay", kDefaultDecayMs),
            plain("pitchSustain", kDefaultSustain),
            envelopeTime("pitchRelease", kDefaultReleaseMs),
            {"pitchEnvAmount", "semitones", ParamScale::bipolarParam(0.0f, kPitchEnvRangeSemitones),
             &pitchEnvSemitones, &pitchEnvNormalised},
        }},
        FirstSharedParam);
    return table;
}

void SubtractiveSynth::setParam(int index, float value) {
    if (index >= Osc1Shape && index < NoiseVolume) {
        OscillatorSettings& osc = oscillatorSettings[index / OscillatorParamCount];
        switch (index % OscillatorParamCount) {
            case Shape:
                osc.shape = value;
                break;
            case Width:
                osc.width = static_cast<float>(1.0 - value);
                break;
            case Volume:
                osc.volume = value;
                break;
            case Coarse:
                osc.coarse = value;
                break;
            case Fine:
                osc.fine = value;
                break;
            default:
                break;
        }
        return;
    }
    switch (index) {
        case NoiseVolume:
            noiseVolume = value;
            break;
        case FilterType:
            filterType = filterTypeFromParam(value);
            break;
        case FilterCutoff:
            filterCutoff = ParamScale::frequency(value);
            break;
        case FilterResonance:
            filterResonance = static_cast<float>(1.0 - value);
            break;
        case FilterEnvAmount:
            filterEnvAmount = value;
            break;
        case AmpAttack:
            ampAttack = ParamScale::envelopeTime(value);
            break;
        case AmpDecay:
            ampDecay = ParamScale::envelopeTime(value);
            break;
        case AmpSustain:
            ampSustain = value;
            break;
        case AmpRelease:
            ampRelease = ParamScale::envelopeTime(value);
            break;
        case FilterAttack:
            filterAttack = ParamScale::envelopeTime(value);
            break;
        case FilterDecay:
            filterDecay = ParamScale::envelopeTime(value);
            break;
        case FilterSustain:
            filterSustain = value;
            break;
        case FilterRelease:
            filterRelease = ParamScale::envelopeTime(value);
            break;
        case MasterVolume:
            masterVolume = value;
            break;
        case PitchAttack:
            pitchAttack = ParamScale::envelopeTime(value);
            break;
        case PitchDecay:
            pitchDecay = ParamScale::envelopeTime(value);
            break;
        case PitchSustain:
            pitchSustain = value;
            break;
        case PitchRelease:
            pitchRelease = ParamScale::envelopeTime(value);
            break;
        case PitchEnvAmount:
            pitchEnvAmount = ParamScale::bipolar(value, kPitchEnvRangeSemitones);
            break;
        default:
            if (index >= FirstSharedParam && index < PitchAttack)
                setSharedParam(index - FirstSharedParam, value);
            break;
    }
}

// Index 0 and any index outside the table read back oscillator 1's shape.
float SubtractiveSynth::getParam(int index) {
    if (index >= Osc1Shape && index < NoiseVolume) {
        const OscillatorSettings& osc = oscillatorSettings[index / OscillatorParamCount];
        switch (index % OscillatorParamCount) {
            case Width:
                return static_cast<float>(1.0 - osc.width);
            case Volume:
                return osc.volume;
            case Coarse:
                return osc.coarse;
            case Fine:
                return osc.fine;
            default:
                return osc.shape;
        }
    }
    switch (index) {
        case NoiseVolume:
            return noiseVolume;
        case FilterType:
            return filterTypeParam(filterType);
        case FilterCutoff:
            return ParamScale::frequencyParam(filterCutoff);
        case FilterResonance:
            return static_cast<float>(1.0 - filterResonance);
        case FilterEnvAmount:
            return filterEnvAmount;
        case AmpAttack:
            return ParamScale::envelopeTimeParam(ampAttack);
        case AmpDecay:
            return ParamScale::envelopeTimeParam(ampDecay);
        case AmpSustain:
            return ampSustain;
        case AmpRelease:
            return ParamScale::envelopeTimeParam(ampRelease);
        case FilterAttack:
            return ParamScale::envelopeTimeParam(filterAttack);
        case FilterDecay:
            return ParamScale::envelopeTimeParam(filterDecay);
        case FilterSustain:
            return filterSustain;
        case FilterRelease:
            return ParamScale::envelopeTimeParam(filterRelease);
        case MasterVolume:
            return masterVolume;
        case PitchAttack:
            return ParamScale::envelopeTimeParam(pitchAttack);
        case PitchDecay:
            return ParamScale::envelopeTimeParam(pitchDecay);
        case PitchSustain:
            return pitchSustain;
        case PitchRelease:
            return ParamScale::envelopeTimeParam(pitchRelease);
        case PitchEnvAmount:
            return ParamScale::bipolarParam(pitchEnvAmount, kPitchEnvRangeSemitones);
        default:
            if (index >= FirstSharedParam && index < PitchAttack)
                return getSharedParam(index - FirstSharedParam);
            return oscillatorSettings[0].shape;
    }
}
