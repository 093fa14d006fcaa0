#include "devices/instruments/FmSynth.h"

#include <algorithm>
#include <array>
#include <memory>

#include "devices/DspContext.h"
#include "devices/ParamRows.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"
#include "devices/instruments/FmVoice.h"

namespace {

constexpr float kVolumeScale = 0.4f;

}  // namespace

FmSynth::FmSynth()
    : SynthDevice(params()), frames(std::make_unique<FmVoice::Frames[]>(voicekernels::kMaxLanes)) {
    for (auto& voice : voices) voice = std::make_unique<FmVoice>(this);
}

std::uint64_t FmSynth::noiseDraws(int frames) {
    Envelope started;
    started.trigger(carrierAttack, carrierDecay, carrierSustain, carrierRelease);
    return countDraws(frames, 1, false, started);
}

void FmSynth::runVoices(double, float* left, float* right, int length) {
    const voicekernels::VoiceKernels& kernels = voicekernels::kernels();
    std::array<FmVoice*, kPoolSize> active;
    int count = 0;
    for (int v = 0; v < startedVoices(); ++v)
        if (voices[v] && voices[v]->active)
            active[count++] = static_cast<FmVoice*>(voices[v].get());
    for (int first = 0; first < count; first += kernels.lanes)
        runGroup(active.data() + first, std::min(kernels.lanes, count - first), left, right, length,
                 kernels);
}

void FmSynth::runGroup(FmVoice* const* group, int count, float* left, float* right, int length,
                       const voicekernels::VoiceKernels& kernels) {
    using voicekernels::kChunk;
    const double tiny = dspsteps::kTiny;
    voicekernels::FmLaneJob job;
    job.sampleRate = DspContext::current().sampleRate;
    const double modulatorFeedbackValue = modulatorFeedback;
    const double carrierFeedbackValue = carrierFeedback;
    job.modulatorFeedbackGain = 0.5 * (modulatorFeedbackValue * modulatorFeedbackValue) + tiny;
    job.carrierFeedbackGain = 0.5 * (carrierFeedbackValue * carrierFeedbackValue) + tiny;
    const double depth = modulationDepth;
    job.depth = static_cast<float>(depth * depth + static_cast<double>(dspsteps::kDenormalGuard));
    const double volume = static_cast<double>(kVolumeScale) * masterVolume;
    const float gain = static_cast<float>(volume * volume);
    job.vibratoAmount = vibratoAmount;
    job.modulatorShape = modulatorShape;
    job.carrierShape = carrierShape;
    job.modulatorRatio = operatorRatio(modulatorCoarse, modulatorFine);
    job.carrierRatio = operatorRatio(carrierCoarse, carrierFine);
    const double pitchOffsetSemitones = static_cast<double>(kPitchOffsetSemitones) * pitchOffset;

    std::array<bool, voicekernels::kMaxLanes> running{};
    std::array<float, voicekernels::kMaxLanes> leftGain{}, rightGain{};
    std::array<double, voicekernels::kMaxLanes> basePitch{};
    for (int j = 0; j < count; ++j) {
        const FmVoice& voice = *group[j];
        running[j] = true;
        leftGain[j] = static_cast<float>(dspmath::sqrt(1.0 - voice.pan));
        rightGain[j] = static_cast<float>(dspmath::sqrt(static_cast<double>(voice.pan)));
        basePitch[j] = static_cast<double>(voice.note) + voice.detune + pitchOffsetSemitones;
    }
    std::array<int, voicekernels::kMaxLanes> sounding{};
    for (int start = 0; start < length; start += kChunk) {
        const int n = std::min(kChunk, length - start);
        job.laneCount = 0;
        for (int j = 0; j < count; ++j) {
            sounding[j] = 0;
            if (!running[j]) continue;
            FmVoice& voice = *group[j];
            FmVoice::Frames& f = frames[j];
            sounding[j] = voice.control(n, f);
            voicekernels::FmLaneJob::Lane& lane = job.lanes[job.laneCount++];
            lane.count = sounding[j];
            lane.modulatorEnvelope = f.modulatorEnvelope;
            lane.carrierEnvelope = f.carrierEnvelope;
            lane.vibratoPhase = f.vibratoPhase;
            lane.basePitch = basePitch[j];
            lane.modulatorPhase = &voice.modulatorPhase;
            lane.carrierPhase = &voice.carrierPhase;
            lane.modulatorOutput = &voice.modulatorOutput;
            lane.carrierOutput = &voice.carrierOutput;
            lane.output = f.output;
        }
        if (job.laneCount == 0) break;
        kernels.fmLanes(job);
        for (int j = 0; j < count; ++j) {
            if (!running[j]) continue;
            const FmVoice::Frames& f = frames[j];
            float* l = left + start;
            float* r = right + start;
            for (int i = 0; i < sounding[j]; ++i) {
                l[i] = static_cast<float>(l[i] + f.output[i] * gain * leftGain[j]);
                r[i] = static_cast<float>(r[i] + f.output[i] * gain * rightGain[j]);
            }
            running[j] = group[j]->active;
        }
    }
}

std::span<const ParamInfo> FmSynth::params() {
    using R = ParamRows;
    static const std::array<ParamInfo, ParamCount> table = withSharedParams(
        std::array<ParamInfo, ParamCount>{{
            R::plain<&FmSynth::modulatorShape>("modulatorShape", 0.0f),
            R::plain<&FmSynth::modulatorCoarse>("modulatorCoarse", 0.0f),
            R::plain<&FmSynth::modulatorFine>("modulatorFine", kDefaultFine),
            R::plain<&FmSynth::modulatorFeedback>("modulatorFeedback", 0.0f),
            R::plain<&FmSynth::modulationDepth>("modulationDepth", 0.0f),
            R::envelopeTime<&FmSynth::modulatorAttack>("modulatorAttack", kDefaultEnvelopeMs),
            R::envelopeTime<&FmSynth::modulatorDecay>("modulatorDecay", kDefaultEnvelopeMs),
            R::plain<&FmSynth::modulatorSustain>("modulatorSustain", kDefaultModulatorSustain),
            R::envelopeTime<&FmSynth::modulatorRelease>("modulatorRelease", kDefaultEnvelopeMs),
            R::plain<&FmSynth::carrierShape>("carrierShape", 0.0f),
            R::plain<&FmSynth::carrierCoarse>("carrierCoarse", 0.0f),
            R::plain<&FmSynth::carrierFine>("carrierFine", kDefaultFine),
            R::plain<&FmSynth::carrierFeedback>("carrierFeedback", 0.0f),
            R::envelopeTime<&FmSynth::carrierAttack>("carrierAttack", kDefaultEnvelopeMs),
            R::envelopeTime<&FmSynth::carrierDecay>("carrierDecay", kDefaultCarrierDecayMs),
            R::plain<&FmSynth::carrierSustain>("carrierSustain", kDefaultCarrierSustain),
            R::envelopeTime<&FmSynth::carrierRelease>("carrierRelease", kDefaultCarrierReleaseMs),
            R::plain<&FmSynth::masterVolume>("masterVolume", kDefaultMasterVolume),
        }},
        FirstSharedParam);
    return table;
}
