/*
 * Renders voices made of a modulator and a carrier operator, several voices side by side in the
 * lanes of a kernel job. For each block startGroup fixes the settings, gains and base pitches in a
 * GroupRun. Then, chunk by chunk, mixChunk advances the voices' control signals and fills the
 * lanes, the kernel renders them, and addChunk adds the result to the stereo output. The three
 * steps hand data over through the GroupRun and the synth's frames, so their order is fixed.
 * runVoices does this for one instrument, while runBatch packs the lanes of several into common
 * jobs.
 */
#include "devices/instruments/FmSynth.h"

#include <algorithm>
#include <array>
#include <memory>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "devices/ParamRows.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"
#include "devices/instruments/FmVoice.h"

namespace {

// Applied before the volume is squared, so full master volume gives a gain of 0.4 * 0.4 = 0.16 and
// half volume gives 0.04.
constexpr float kVolumeScale = 0.4f;

}  // namespace

// One set of frames per possible lane is enough, because a group never has more voices than the
// kernel has lanes and groups of one synth run one after another.
FmSynth::FmSynth()
    : SynthDevice(params()), frames(std::make_unique<FmVoice::Frames[]>(voicekernels::kMaxLanes)) {
    for (auto& voice : voices) voice = std::make_unique<FmVoice>(this);
}

// Works on a temporary envelope with the carrier's settings, so counting leaves the playing voices
// untouched.
std::uint64_t FmSynth::noiseDraws(int frames) {
    Envelope started;
    started.trigger(carrierAttack, carrierDecay, carrierSustain, carrierRelease);
    return countDraws(frames, 1, false, started);
}

// Adds to left and right rather than replacing them. Ten active voices on an eight-lane kernel run
// as a group of eight and a group of two, both reusing the same frames.
void FmSynth::runVoices(double, float* left, float* right, int length) {
    const voicekernels::VoiceKernels& kernels = voicekernels::kernels();
    std::array<FmVoice*, kPoolSize> active;
    const int count = activeVoices(active);
    for (int first = 0; first < count; first += kernels.lanes)
        runGroup(active.data() + first, std::min(kernels.lanes, count - first), left, right, length,
                 kernels);
}

void FmSynth::runGroup(FmVoice* const* group, int count, float* left, float* right, int length,
                       const voicekernels::VoiceKernels& kernels) {
    using voicekernels::kChunk;
    GroupRun run;
    startGroup(run, group, count, left, right);
    voicekernels::FmLaneJob job;
    job.sampleRate = DspContext::current().sampleRate;
    for (int start = 0; start < length; start += kChunk) {
        // mixChunk appends from this count, so it has to restart at zero for each chunk. If it is
        // still zero afterwards, every voice has ended and the rest of the block needs no work.
        job.laneCount = 0;
        mixChunk(run, std::min(kChunk, length - start), job.lanes, job.laneCount);
        if (job.laneCount == 0) break;
        kernels.fmLanes(job);
        addChunk(run, start);
    }
}

void FmSynth::startGroup(GroupRun& run, FmVoice* const* group, int count, float* left,
                         float* right) const {
    const double tiny = dspsteps::kTiny;
    run.count = count;
    run.left = left;
    run.right = right;
    voicekernels::FmLaneJob::Lane& lane = run.settings;
    const double modulatorFeedbackValue = modulatorFeedback;
    const double carrierFeedbackValue = carrierFeedback;
    // The control is squared and halved, which gives finer steps near zero: 0.6 becomes 0.18.
    lane.modulatorFeedbackGain = 0.5 * (modulatorFeedbackValue * modulatorFeedbackValue) + tiny;
    lane.carrierFeedbackGain = 0.5 * (carrierFeedbackValue * carrierFeedbackValue) + tiny;
    const double depth = modulationDepth;
    lane.depth = static_cast<float>(depth * depth + static_cast<double>(dspsteps::kDenormalGuard));
    lane.vibratoAmount = vibratoAmount;
    lane.modulatorShape = modulatorShape;
    lane.carrierShape = carrierShape;
    lane.modulatorRatio = operatorRatio(modulatorCoarse, modulatorFine);
    lane.carrierRatio = operatorRatio(carrierCoarse, carrierFine);
    const double volume = static_cast<double>(kVolumeScale) * masterVolume;
    run.gain = static_cast<float>(volume * volume);
    const double pitchOffsetSemitones = static_cast<double>(kPitchOffsetSemitones) * pitchOffset;
    for (int j = 0; j < count; ++j) {
        const FmVoice& voice = *group[j];
        run.group[j] = group[j];
        run.running[j] = true;
        // Equal-power panning: the squares of the two gains add up to 1, so the centre, 0.5, gives
        // about 0.707 on each side. Pan has to lie within 0..1 for both roots to exist.
        run.leftGain[j] = static_cast<float>(dspmath::sqrt(1.0 - voice.pan));
        run.rightGain[j] = static_cast<float>(dspmath::sqrt(static_cast<double>(voice.pan)));
        // Sum in semitones: note 60 with detune 0.1 and no offset gives 60.1. It is taken once per
        // block, as are the pan gains.
        run.basePitch[j] = static_cast<double>(voice.note) + voice.detune + pitchOffsetSemitones;
    }
}

void FmSynth::mixChunk(GroupRun& run, int n, voicekernels::FmLaneJob::Lane* lanes, int& laneCount) {
    for (int j = 0; j < run.count; ++j) {
        run.sounding[j] = 0;
        if (!run.running[j]) continue;
        FmVoice& voice = *run.group[j];
        FmVoice::Frames& f = frames[j];
        // May be less than n when the voice ends inside the chunk; only that many frames are
        // rendered and mixed.
        run.sounding[j] = voice.control(n, f);
        // Running voices are packed without gaps: if voices 0 and 2 run, they take lanes 0 and 1.
        // Their frames stay indexed by voice, which is how addChunk finds them again.
        voicekernels::FmLaneJob::Lane& lane = lanes[laneCount++];
        lane = run.settings;
        lane.count = run.sounding[j];
        lane.modulatorEnvelope = f.modulatorEnvelope;
        lane.carrierEnvelope = f.carrierEnvelope;
        lane.vibratoPhase = f.vibratoPhase;
        lane.basePitch = run.basePitch[j];
        // The oscillator state is passed by address, so the kernel works on the voice's own phases
        // and outputs and the next chunk continues from them.
        lane.modulatorPhase = &voice.modulatorPhase;
        lane.carrierPhase = &voice.carrierPhase;
        lane.modulatorOutput = &voice.modulatorOutput;
        lane.carrierOutput = &voice.carrierOutput;
        lane.output = f.output;
    }
}

void FmSynth::addChunk(GroupRun& run, int start) {
    float* l = run.left + start;
    float* r = run.right + start;
    const float gain = run.gain;
    for (int j = 0; j < run.count; ++j) {
        if (!run.running[j]) continue;
        const FmVoice::Frames& f = frames[j];
        for (int i = 0; i < run.sounding[j]; ++i) {
            l[i] = static_cast<float>(l[i] + f.output[i] * gain * run.leftGain[j]);
            r[i] = static_cast<float>(r[i] + f.output[i] * gain * run.rightGain[j]);
        }
        // Updated only after mixing. control has already run for this chunk, so testing active any
        // earlier could drop the last frames of a voice that has just ended.
        run.running[j] = run.group[j]->active;
    }
}

// As the subtractive synth's batch: an instrument whose block is one piece and whose voices fit
// one group joins the others, and every chunk runs the operators of all of them in lane jobs.
// Each instrument starts its notes, and draws their start phases, in its own audio context.
void FmSynth::runBatch(FmSynth* const* devices, float** const* buffers, DspContext* const* contexts,
                       int count, int frames) {
    using voicekernels::FmLaneJob;
    using voicekernels::kChunk;
    const voicekernels::VoiceKernels& kernels = voicekernels::kernels();
    std::array<FmSynth*, DeviceKind::kMaxBatch> joined;
    std::array<GroupRun, DeviceKind::kMaxBatch> runs;
    int joinedCount = 0;
    for (int m = 0; m < count; ++m) {
        FmSynth& synth = *devices[m];
        float** outputs = buffers[m];
        // The context applies to this iteration only; a missing array or entry falls back to the
        // current one.
        const DspContext::Scope audio(
            contexts != nullptr && contexts[m] != nullptr ? *contexts[m] : DspContext::current());
        std::array<FmVoice*, kPoolSize> active;
        const int voices = synth.joinBatch(outputs, frames, kernels.lanes, active);
        // Zero means the instrument brings no lanes to the batch. Joined instruments are numbered
        // without gaps, so if devices 0 and 2 join, they use runs 0 and 1.
        if (voices == 0) continue;
        synth.startGroup(runs[joinedCount], active.data(), voices, outputs[0], outputs[1]);
        joined[joinedCount++] = &synth;
    }
    std::array<FmLaneJob::Lane, DeviceKind::kMaxBatch * voicekernels::kMaxLanes> lanes;
    FmLaneJob job;
    // The per-instrument scopes have closed, so this is the caller's sample rate, and it applies
    // to all joined instruments.
    job.sampleRate = DspContext::current().sampleRate;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        int laneCount = 0;
        for (int k = 0; k < joinedCount; ++k)
            joined[k]->mixChunk(runs[k], n, lanes.data(), laneCount);
        if (laneCount == 0) break;
        // Instruments with 3, 5 and 2 voices give ten lanes, which an eight-lane kernel takes as
        // jobs of eight and two. A job may mix instruments because each lane carries its own
        // settings and pointers.
        for (int first = 0; first < laneCount; first += kernels.lanes) {
            job.laneCount = std::min(kernels.lanes, laneCount - first);
            for (int j = 0; j < job.laneCount; ++j) job.lanes[j] = lanes[first + j];
            kernels.fmLanes(job);
        }
        // Waits for all jobs of the chunk, since one instrument's voices may be split between two
        // of them.
        for (int k = 0; k < joinedCount; ++k) joined[k]->addChunk(runs[k], start);
    }
}

// The list covers the synth's own parameters; withSharedParams is told where the shared ones
// begin, so own rows have to stay ahead of FirstSharedParam.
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
