#pragma once
// Device type 1: polyphonic subtractive synthesizer. Each note plays on one or more
// SubtractiveVoices (three band-limited oscillators and noise through an enveloped
// state-variable filter); a voice ends with its amplitude envelope.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "devices/DspContext.h"
#include "devices/ParamInfo.h"
#include "devices/SynthDevice.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/instruments/SubtractiveVoice.h"
#include "devices/instruments/VoiceKernels.h"

class SubtractiveSynth : public SynthDevice {
public:
    static constexpr int kOscillatorCount = 3;
    static constexpr float kPitchEnvRangeSemitones = 36.0f;

    // Each oscillator's five parameters, in table order.
    enum OscillatorParam { Shape, Width, Volume, Coarse, Fine, OscillatorParamCount };

    enum Param {
        Osc1Shape = 0,
        Osc2Shape = Osc1Shape + OscillatorParamCount,
        Osc3Shape = Osc2Shape + OscillatorParamCount,
        NoiseVolume = Osc3Shape + OscillatorParamCount,
        FilterType,
        FilterCutoff,
        FilterResonance,
        FilterEnvAmount,
        AmpAttack,
        AmpDecay,
        AmpSustain,
        AmpRelease,
        FilterAttack,
        FilterDecay,
        FilterSustain,
        FilterRelease,
        MasterVolume,
        FirstSharedParam,  // the six SynthDevice settings, in SharedParam order
        VoiceCount = FirstSharedParam,
        Detune,
        PanSpread,
        VibratoFrequency,
        VibratoAmount,
        PitchOffset,
        PitchAttack,
        PitchDecay,
        PitchSustain,
        PitchRelease,
        PitchEnvAmount,
        ParamCount,
    };
    static_assert(PitchAttack == FirstSharedParam + kSharedParamCount);

    // The stored settings of one oscillator.
    struct OscillatorSettings {
        float shape = 0.0f;   // 0 = sawtooth .. 1 = pulse
        float width = 0.5f;   // 1 - the normalised width
        float volume = 0.0f;  // squared when it is applied
        float coarse = 0.0f;  // 0..1 = 0..24 whole semitones
        float fine = 0.0f;    // 0..1 semitone
    };

    // Parameter index of one setting of oscillator 0, 1 or 2.
    static constexpr int oscillatorParam(int oscillator, OscillatorParam setting) {
        return Osc1Shape + oscillator * OscillatorParamCount + setting;
    }

    SubtractiveSynth();

    static std::span<const ParamInfo> params();

    // How many noise values the next run over frames frames draws: one per frame each voice
    // sounds while the noise is on.
    std::uint64_t noiseDraws(int frames);

    // The nearest integer to 3x, ties to the even one.
    static StateVariableType filterTypeFromParam(float x);
    static float filterTypeParam(StateVariableType type);

    // Runs voices (active, in pool order) over length frames side by side, adding into left and
    // right; as many as the kernels have lanes.
    void runGroup(SubtractiveVoice* const* group, int count, float* left, float* right, int length,
                  const voicekernels::VoiceKernels& kernels);

    // Runs count instruments (at most DeviceKind::kMaxBatch), each on its own track's buffers and
    // in its own audio context (contexts null, or an entry null: the caller's), with the bytes
    // of running each alone. The voice filters of instruments whose block is one piece share lane
    // jobs.
    static void runBatch(SubtractiveSynth* const* devices, float** const* buffers,
                         DspContext* const* contexts, int count, int frames);

protected:
    void runVoices(double songPosition, float* left, float* right, int length) override;

private:
    friend class SubtractiveVoice;

    // A group of voices on its way through one piece, chunk by chunk.
    struct GroupRun {
        std::array<SubtractiveVoice*, voicekernels::kMaxLanes> group{};
        int count = 0;
        float* left = nullptr;
        float* right = nullptr;
        voicekernels::SubtractiveMixJob mixJob;
        float gain = 0.0f;
        std::array<float, voicekernels::kMaxLanes> leftGain{}, rightGain{};
        std::array<bool, voicekernels::kMaxLanes> running{};
        std::array<int, voicekernels::kMaxLanes> sounding{};
    };
    // The instrument's settings for the group's piece.
    void startGroup(GroupRun& run, SubtractiveVoice* const* group, int count, float* left,
                    float* right) const;
    // The running voices' envelopes and oscillators over their next n frames, each voice's
    // filter appended to lanes (laneCount grows), in group order.
    void mixChunk(GroupRun& run, int n, voicekernels::FilterLaneJob::Lane* lanes, int& laneCount);
    // Adds the filtered frames at start into the piece's outputs, voice after voice.
    void addChunk(GroupRun& run, int start);

    template <int kOscillator, float OscillatorSettings::*Setting>
    static constexpr auto oscillatorSetting();

    std::unique_ptr<SubtractiveVoice::Frames[]> frames;

    static constexpr float kDefaultCutoffHz = 19980.0f;
    static constexpr float kDefaultResonance = 1.0f;  // stored damping: no resonance
    static constexpr float kDefaultFilterEnvAmount = 0.5f;
    static constexpr float kDefaultAttackMs = 1.0f;
    static constexpr float kDefaultDecayMs = 5.0f;
    static constexpr float kDefaultSustain = 0.5f;
    static constexpr float kDefaultFilterSustain = 1.0f;
    static constexpr float kDefaultReleaseMs = 1.5f;
    static constexpr float kDefaultMasterVolume = 0.5f;

    std::array<OscillatorSettings, kOscillatorCount> oscillatorSettings = {
        {{.volume = 1.0f}, {}, {}}};
    float noiseVolume = 0.0f;
    StateVariableType filterType = StateVariableType::Lowpass;
    float filterCutoff = kDefaultCutoffHz;
    float filterResonance = kDefaultResonance;
    float filterEnvAmount = kDefaultFilterEnvAmount;
    float ampAttack = kDefaultAttackMs;  // ms, like every envelope time below
    float ampDecay = kDefaultDecayMs;
    float ampSustain = kDefaultSustain;
    float ampRelease = kDefaultReleaseMs;
    float filterAttack = kDefaultAttackMs;
    float filterDecay = kDefaultDecayMs;
    float filterSustain = kDefaultFilterSustain;
    float filterRelease = kDefaultReleaseMs;
    float pitchAttack = kDefaultAttackMs;
    float pitchDecay = kDefaultDecayMs;
    float pitchSustain = kDefaultSustain;
    float pitchRelease = kDefaultReleaseMs;
    float pitchEnvAmount = 0.0f;  // semitones
    float masterVolume = kDefaultMasterVolume;
};
