#pragma once
// Device type 0: polyphonic two-operator phase-modulation synthesizer. Each note plays on one
// or more FmVoices; only the carrier is heard, and a voice ends with its carrier envelope.
#include <cstdint>
#include <memory>
#include <span>

#include "devices/ParamInfo.h"
#include "devices/SynthDevice.h"
#include "devices/instruments/FmVoice.h"
#include "devices/instruments/VoiceKernels.h"

class FmSynth : public SynthDevice {
public:
    enum Param {
        ModulatorShape,
        ModulatorCoarse,
        ModulatorFine,
        ModulatorFeedback,
        ModulationDepth,
        ModulatorAttack,
        ModulatorDecay,
        ModulatorSustain,
        ModulatorRelease,
        CarrierShape,
        CarrierCoarse,
        CarrierFine,
        CarrierFeedback,
        CarrierAttack,
        CarrierDecay,
        CarrierSustain,
        CarrierRelease,
        MasterVolume,
        FirstSharedParam,  // the six SynthDevice settings, in SharedParam order
        VoiceCount = FirstSharedParam,
        Detune,
        PanSpread,
        VibratoFrequency,
        VibratoAmount,
        PitchOffset,
        ParamCount,
    };
    static_assert(ParamCount == FirstSharedParam + kSharedParamCount);

    FmSynth();

    static std::span<const ParamInfo> params();

    // How many noise values the next run over frames frames draws: one per voice a note starts.
    std::uint64_t noiseDraws(int frames);

    // Runs voices (active, in pool order) over length frames side by side, adding into left and
    // right; as many as the kernels have lanes.
    void runGroup(FmVoice* const* group, int count, float* left, float* right, int length,
                  const voicekernels::VoiceKernels& kernels);

protected:
    void runVoices(double songPosition, float* left, float* right, int length) override;

private:
    friend class FmVoice;

    std::unique_ptr<FmVoice::Frames[]> frames;

    static constexpr float kDefaultFine = 0.5f;
    static constexpr float kDefaultEnvelopeMs = 1.0f;
    static constexpr float kDefaultModulatorSustain = 1.0f;
    static constexpr float kDefaultCarrierDecayMs = 5.0f;
    static constexpr float kDefaultCarrierSustain = 0.75f;
    static constexpr float kDefaultCarrierReleaseMs = 1.5f;
    static constexpr float kDefaultMasterVolume = 0.8f;

    float modulatorShape = 0.0f;
    float modulatorCoarse = 0.0f;
    float modulatorFine = kDefaultFine;
    float modulatorFeedback = 0.0f;
    float modulationDepth = 0.0f;
    float modulatorAttack = kDefaultEnvelopeMs;  // ms, like every envelope time below
    float modulatorDecay = kDefaultEnvelopeMs;
    float modulatorSustain = kDefaultModulatorSustain;
    float modulatorRelease = kDefaultEnvelopeMs;
    float carrierShape = 0.0f;
    float carrierCoarse = 0.0f;
    float carrierFine = kDefaultFine;
    float carrierFeedback = 0.0f;
    float carrierAttack = kDefaultEnvelopeMs;
    float carrierDecay = kDefaultCarrierDecayMs;
    float carrierSustain = kDefaultCarrierSustain;
    float carrierRelease = kDefaultCarrierReleaseMs;
    float masterVolume = kDefaultMasterVolume;
};
