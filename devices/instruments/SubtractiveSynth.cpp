#include "devices/instruments/SubtractiveSynth.h"

#include <memory>

#include "devices/DspMath.h"
#include "devices/ParamScale.h"
#include "devices/instruments/SubtractiveVoice.h"

namespace {

constexpr float kFilterTypeStep = 0.33333334f;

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

SubtractiveSynth::SubtractiveSynth() : SynthDevice(ParamCount) {
    for (auto& voice : voices) voice = std::make_unique<SubtractiveVoice>(this);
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
