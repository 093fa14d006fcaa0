#pragma once
// Device type 0: polyphonic two-operator phase-modulation synthesizer. Each note plays on one
// or more FmVoices; only the carrier is heard, and a voice ends with its carrier envelope.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "devices/DspContext.h"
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

    // Runs count instruments (at most DeviceKind::kMaxBatch), each on its own track's buffers and
    // in its own audio context (contexts null, or an entry null: the caller's), with the bytes
    // of running each alone. The voices of instruments whose block is one piece share lane jobs.
    static void runBatch(FmSynth* const* devices, float** const* buffers,
                         DspContext* const* contexts, int count, int frames);

protected:
    void runVoices(double songPosition, float* left, float* right, int length) override;

private:
    // A group of voices on its way through one piece, chunk by chunk.
    struct GroupRun {
        std::array<FmVoice*, voicekernels::kMaxLanes> group{};
        int count = 0;
        float* left = nullptr;
        float* right = nullptr;
        voicekernels::FmLaneJob::Lane settings;  // the instrument's, for every lane
        float gain = 0.0f;
        std::array<float, voicekernels::kMaxLanes> leftGain{}, rightGain{};
        std::array<double, voicekernels::kMaxLanes> basePitch{};
        std::array<bool, voicekernels::kMaxLanes> running{};
        std::array<int, voicekernels::kMaxLanes> sounding{};
    };
    // The instrument's settings for the group's piece.
    void startGroup(GroupRun& run, FmVoice* const* group, int count, float* left,
                    float* right) const;
    // The running voices' envelopes over their next n frames, each voice's lane appended to lanes
    // (laneCount grows), in group order.
    void mixChunk(GroupRun& run, int n, voicekernels::FmLaneJob::Lane* lanes, int& laneCount);
    // Adds the carriers' frames at start into the piece's outputs, voice after voice.
    void addChunk(GroupRun& run, int start);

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
