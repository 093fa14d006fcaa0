#include "devices/instruments/FmSynth.h"

#include <array>
#include <memory>

#include "devices/ParamScale.h"
#include "devices/instruments/FmVoice.h"

namespace {

double envelopeTimeMs(float x) { return ParamScale::envelopeTime(x); }
float envelopeTimeNormalised(double ms) {
    return ParamScale::envelopeTimeParam(static_cast<float>(ms));
}

ParamInfo plain(std::string_view name, float defaultValue) {
    return {name, "", defaultValue, nullptr, nullptr};
}

ParamInfo envelopeTime(std::string_view name, float defaultMs) {
    return {name, "ms", ParamScale::envelopeTimeParam(defaultMs), &envelopeTimeMs,
            &envelopeTimeNormalised};
}

}  // namespace

FmSynth::FmSynth() : SynthDevice(ParamCount) {
    for (auto& voice : voices) voice = std::make_unique<FmVoice>(this);
}

std::span<const ParamInfo> FmSynth::params() {
    static const std::array<ParamInfo, ParamCount> table =
        withSharedParams(std::array<ParamInfo, ParamCount>{{
                             plain("modulatorShape", 0.0f),
                             plain("modulatorCoarse", 0.0f),
                             plain("modulatorFine", kDefaultFine),
                             plain("modulatorFeedback", 0.0f),
                             plain("modulationDepth", 0.0f),
                             envelopeTime("modulatorAttack", kDefaultEnvelopeMs),
                             envelopeTime("modulatorDecay", kDefaultEnvelopeMs),
                             plain("modulatorSustain", kDefaultModulatorSustain),
                             envelopeTime("modulatorRelease", kDefaultEnvelopeMs),
                             plain("carrierShape", 0.0f),
                             plain("carrierCoarse", 0.0f),
                             plain("carrierFine", kDefaultFine),
                             plain("carrierFeedback", 0.0f),
                             envelopeTime("carrierAttack", kDefaultEnvelopeMs),
                             envelopeTime("carrierDecay", kDefaultCarrierDecayMs),
                             plain("carrierSustain", kDefaultCarrierSustain),
                             envelopeTime("carrierRelease", kDefaultCarrierReleaseMs),
                             plain("masterVolume", kDefaultMasterVolume),
                         }},
                         FirstSharedParam);
    return table;
}

void FmSynth::setParam(int index, float value) {
    switch (index) {
        case ModulatorShape:
            modulatorShape = value;
            break;
        case ModulatorCoarse:
            modulatorCoarse = value;
            break;
        case ModulatorFine:
            modulatorFine = value;
            break;
        case ModulatorFeedback:
            modulatorFeedback = value;
            break;
        case ModulationDepth:
            modulationDepth = value;
            break;
        case ModulatorAttack:
            modulatorAttack = ParamScale::envelopeTime(value);
            break;
        case ModulatorDecay:
            modulatorDecay = ParamScale::envelopeTime(value);
            break;
        case ModulatorSustain:
            modulatorSustain = value;
            break;
        case ModulatorRelease:
            modulatorRelease = ParamScale::envelopeTime(value);
            break;
        case CarrierShape:
            carrierShape = value;
            break;
        case CarrierCoarse:
            carrierCoarse = value;
            break;
        case CarrierFine:
            carrierFine = value;
            break;
        case CarrierFeedback:
            carrierFeedback = value;
            break;
        case CarrierAttack:
            carrierAttack = ParamScale::envelopeTime(value);
            break;
        case CarrierDecay:
            carrierDecay = ParamScale::envelopeTime(value);
            break;
        case CarrierSustain:
            carrierSustain = value;
            break;
        case CarrierRelease:
            carrierRelease = ParamScale::envelopeTime(value);
            break;
        case MasterVolume:
            masterVolume = value;
            break;
        default:
            if (index >= FirstSharedParam && index < ParamCount)
                setSharedParam(index - FirstSharedParam, value);
            break;
    }
}

// Index 0 and any index outside the table read back the modulator shape.
float FmSynth::getParam(int index) {
    switch (index) {
        case ModulatorCoarse:
            return modulatorCoarse;
        case ModulatorFine:
            return modulatorFine;
        case ModulatorFeedback:
            return modulatorFeedback;
        case ModulationDepth:
            return modulationDepth;
        case ModulatorAttack:
            return ParamScale::envelopeTimeParam(modulatorAttack);
        case ModulatorDecay:
            return ParamScale::envelopeTimeParam(modulatorDecay);
        case ModulatorSustain:
            return modulatorSustain;
        case ModulatorRelease:
            return ParamScale::envelopeTimeParam(modulatorRelease);
        case CarrierShape:
            return carrierShape;
        case CarrierCoarse:
            return carrierCoarse;
        case CarrierFine:
            return carrierFine;
        case CarrierFeedback:
            return carrierFeedback;
        case CarrierAttack:
            return ParamScale::envelopeTimeParam(carrierAttack);
        case CarrierDecay:
            return ParamScale::envelopeTimeParam(carrierDecay);
        case CarrierSustain:
            return carrierSustain;
        case CarrierRelease:
            return ParamScale::envelopeTimeParam(carrierRelease);
        case MasterVolume:
            return masterVolume;
        default:
            if (index >= FirstSharedParam && index < ParamCount)
                return getSharedParam(index - FirstSharedParam);
            return modulatorShape;
    }
}
