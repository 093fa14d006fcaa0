/*
 * Renders a synthesizer of three oscillators and noise through a filter, several voices side by
 * side. Each chunk takes three steps in a fixed order: mixChunk() steps the voices and mixes their
 * sources, the filter kernel processes them in lanes, and addChunk() applies amplitude, gain and
 * pan. startGroup() comes first, because it fills the GroupRun those steps share; the per-frame
 * values pass between them in the instrument's frames array. runVoices() does this for one
 * instrument, while runBatch() lets several instruments share filter lanes. The parameter table at
 * the end ties the settings to members.
 */
#include "devices/instruments/SubtractiveSynth.h"

#include <algorithm>
#include <memory>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"

#include "devices/ParamRows.h"
#include "devices/dsp/DspMath.h"
#include "devices/instruments/SubtractiveVoice.h"

namespace {

// A third, so that the four filter types sit at 0, 1/3, 2/3 and 1.
constexpr float kFilterTypeStep = 0.33333334f;
constexpr float kVolumeScale = 0.4f;
// The voice's output is inverted in polarity.
constexpr float kOutputScale = -16.0f;
// Coarse 0..1 gives 0..24 whole semitones.
constexpr float kCoarseSpan = 24.99f;

}  // namespace

// frames holds one scratch set per lane, not per voice: the voice at place j of a group uses
// frames[j], so a group may never exceed kMaxLanes.
SubtractiveSynth::SubtractiveSynth()
    : SynthDevice(params()),
      frames(std::make_unique<SubtractiveVoice::Frames[]>(voicekernels::kMaxLanes)) {
    for (auto& voice : voices) voice = std::make_unique<SubtractiveVoice>(this);
}

// Uses the same test for noise as runVoices() and runBatch(), and must stay in step with them. The
// square is rounded to float first, so a volume of 1e-30 counts as off. The trial envelope carries
// the amplitude settings that a note starting in these frames would get.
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
    const int count = activeVoices(active);
    // Noise is drawn voice after voice. Voices side by side keep that order only when the whole
    // piece fits in one chunk, so a longer piece with noise runs its voices one at a time.
    const double noise = noiseVolume;
    const bool noisy = static_cast<float>(noise * noise) > 0.0f;
    const int width = noisy && length > voicekernels::kChunk ? 1 : kernels.lanes;
    // The last group takes what is left: ten voices at a width of 4 run as 4, 4 and 2.
    for (int first = 0; first < count; first += width)
        runGroup(active.data() + first, std::min(width, count - first), left, right, length,
                 kernels);
}

void SubtractiveSynth::runGroup(SubtractiveVoice* const* group, int count, float* left,
                                float* right, int length,
                                const voicekernels::VoiceKernels& kernels) {
    using voicekernels::kChunk;
    // Lives for the whole piece, so gains and running flags carry over from chunk to chunk. The
    // filter job is made anew for each chunk, because mixChunk() appends to its lanes.
    GroupRun run;
    startGroup(run, group, count, left, right);
    for (int start = 0; start < length; start += kChunk) {
        voicekernels::FilterLaneJob filterJob;
        filterJob.type = static_cast<int>(filterType);
        mixChunk(run, std::min(kChunk, length - start), filterJob.lanes, filterJob.laneCount);
        // No lane means that every voice had ended by the previous chunk, so the rest of the piece
        // gets nothing from this group.
        if (filterJob.laneCount == 0) break;
        kernels.filterLanes(filterJob);
        addChunk(run, start);
    }
}

// Reads the settings once for the whole piece. The sample rate comes from the current DspContext,
// so the instrument's own context must be in place when this is called.
void SubtractiveSynth::startGroup(GroupRun& run, SubtractiveVoice* const* group, int count,
                                  float* left, float* right) const {
    run.count = count;
    run.left = left;
    run.right = right;
    const double volume = static_cast<double>(kVolumeScale) * masterVolume;
    // The volume is squared after scaling: a master volume of 0.5 gives 0.4 * 0.5 = 0.2, squared
    // 0.04, and a gain of -0.64.
    run.gain = static_cast<float>(static_cast<double>(kOutputScale) * (volume * volume));
    voicekernels::SubtractiveMixJob& mixJob = run.mixJob;
    mixJob.sampleRate = DspContext::current().sampleRate;
    mixJob.vibratoAmount = vibratoAmount;
    mixJob.pitchOffset = static_cast<double>(kPitchOffsetSemitones) * pitchOffset;
    for (int k = 0; k < kOscillatorCount; ++k) {
        const OscillatorSettings& s = oscillatorSettings[k];
        voicekernels::SubtractiveMixJob::Oscillator& o = mixJob.oscillators[k];
        // Semitones: coarse 0.5 gives floor(12.495) = 12, and a fine of 0.25 makes it 12.25. The
        // span stays just below 25 so that coarse 1 gives 24.
        o.tune = dspmath::floor(s.coarse * static_cast<double>(kCoarseSpan)) + s.fine;
        o.level = static_cast<float>(static_cast<double>(s.volume) * s.volume);
        // Tested on the rounded square, so a volume whose square vanishes in float switches the
        // oscillator off.
        o.on = o.level > 0.0f;
        o.shape = s.shape;
        o.width = s.width;
    }
    const double noise = noiseVolume;
    mixJob.noiseLevel = static_cast<float>(noise * noise);
    for (int j = 0; j < count; ++j) {
        run.group[j] = group[j];
        run.running[j] = true;
        // Equal-power panning: the squares of the two gains add up to 1, so pan 0.5 gives about
        // 0.707 on each side and pan 0 is left only. The pan must lie in 0..1, or one of the roots
        // gets a negative argument.
        run.leftGain[j] = static_cast<float>(dspmath::sqrt(1.0 - group[j]->pan));
        run.rightGain[j] = static_cast<float>(dspmath::sqrt(static_cast<double>(group[j]->pan)));
    }
}

// Prepares one chunk of each running voice and appends a filter lane for it. The lanes only point
// into the voices and into frames, so neither may be touched until the filter kernel has run.
// Voices are handled strictly in group order, which is also the order of their noise draws.
void SubtractiveSynth::mixChunk(GroupRun& run, int n, voicekernels::FilterLaneJob::Lane* lanes,
                                int& laneCount) {
    voicekernels::SubtractiveMixJob& mixJob = run.mixJob;
    const bool noisy = mixJob.noiseLevel > 0.0f;
    const voicekernels::VoiceKernels& kernels = voicekernels::kernels();
    for (int j = 0; j < run.count; ++j) {
        run.sounding[j] = 0;
        if (!run.running[j]) continue;
        SubtractiveVoice& voice = *run.group[j];
        SubtractiveVoice::Frames& f = frames[j];
        // Copied again for each chunk, before control() runs, so that the voice's filter follows
        // the instrument's settings.
        voice.filter.type = filterType;
        voice.filter.resonance = filterResonance;
        // May be fewer than n when the voice ends within the chunk; the mix, the filter lane and
        // addChunk() all work on this same count.
        run.sounding[j] = voice.control(n, f);
        mixJob.count = run.sounding[j];
        mixJob.pitchBase = f.pitchBase;
        mixJob.vibratoPhase = f.vibratoPhase;
        for (int k = 0; k < kOscillatorCount; ++k) {
            // One mix job serves all voices in turn, so every pointer to voice state has to be set
            // again for each voice. A pointer left over would advance another voice's oscillator.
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
        // Keeps the cutoff of the last sounding frame in the voice. The guard is needed because
        // zero sounding frames would index element -1.
        if (run.sounding[j] > 0) voice.filter.frequency = f.cutoff[run.sounding[j] - 1];
        // Each running voice gets a lane, even with a count of 0, so laneCount tells how many
        // voices were still running.
        voicekernels::FilterLaneJob::Lane& lane = lanes[laneCount++];
        lane.count = run.sounding[j];
        lane.resonance = filterResonance;
        lane.input = f.mix;
        lane.coefficient = f.coefficient;
        lane.output = f.output;
        lane.low = &voice.filter.low;
        lane.band = &voice.filter.band;
        lane.lastInput = &voice.filter.lastInput;
        lane.q = &voice.filter.q;
        lane.f = &voice.filter.f;
    }
}

// Must follow the filter kernel, which fills the output arrays read here, and must precede the
// next mixChunk(), which reuses them.
void SubtractiveSynth::addChunk(GroupRun& run, int start) {
    // The voice's frames and the two outputs never overlap: the sums run in vectors.
    float* __restrict l = run.left + start;
    float* __restrict r = run.right + start;
    const double gain = run.gain;
    for (int j = 0; j < run.count; ++j) {
        if (!run.running[j]) continue;
        const double* __restrict amplitude = frames[j].amplitude;
        const float* __restrict output = frames[j].output;
        const double leftGain = run.leftGain[j];
        const double rightGain = run.rightGain[j];
        const int n = run.sounding[j];
        for (int i = 0; i < n; ++i) {
            const double v = amplitude[i] * output[i] * gain;
            // Each sum is rounded to float before the next voice is added, so changing the order
            // of the voices could change the last bits of the result.
            l[i] = static_cast<float>(l[i] + v * leftGain);
            r[i] = static_cast<float>(r[i] + v * rightGain);
        }
        // Updated only now: a voice that ended in this chunk still had its last frames to add, and
        // it drops out from the next chunk on.
        run.running[j] = run.group[j]->active;
    }
}

// An instrument joins the others when its block is one piece and its voices fit one group (and,
// with its noise on, the block is one chunk: its voices then draw one after another). Each
// chunk, every joined instrument mixes its voices in its own audio context, the filters of all
// of them run in lane jobs by filter type, and each instrument adds its voices in its own order:
// what running each alone adds.
void SubtractiveSynth::runBatch(SubtractiveSynth* const* devices, float** const* buffers,
                                DspContext* const* contexts, int count, int frames) {
    using voicekernels::FilterLaneJob;
    using voicekernels::kChunk;
    const voicekernels::VoiceKernels& kernels = voicekernels::kernels();
    // joined, runs and audio share one index, which counts only the instruments that take part in
    // the shared pass and so can differ from the index in devices.
    std::array<SubtractiveSynth*, DeviceKind::kMaxBatch> joined;
    std::array<GroupRun, DeviceKind::kMaxBatch> runs;
    std::array<DspContext*, DeviceKind::kMaxBatch> audio;
    int joinedCount = 0;
    for (int m = 0; m < count; ++m) {
        SubtractiveSynth& synth = *devices[m];
        float** outputs = buffers[m];
        DspContext& context =
            contexts != nullptr && contexts[m] != nullptr ? *contexts[m] : DspContext::current();
        // Set before anything is run or started, since startGroup() takes the sample rate from the
        // current context. It lasts for this pass of the loop only, so the chunk loop below sets
        // the context again.
        const DspContext::Scope scope(context);
        const double noise = synth.noiseVolume;
        // With noise and more than one chunk, sharing would change the order of the draws, so this
        // instrument renders its whole block here and stays out of the shared pass.
        if (static_cast<float>(noise * noise) > 0.0f && frames > kChunk) {
            synth.run(0.0, outputs, outputs, frames);
            continue;
        }
        std::array<SubtractiveVoice*, kPoolSize> active;
        const int voices = synth.joinBatch(outputs, frames, kernels.lanes, active);
        // Zero leaves the instrument with no part in the shared pass.
        if (voices == 0) continue;
        synth.startGroup(runs[joinedCount], active.data(), voices, outputs[0], outputs[1]);
        audio[joinedCount] = &context;
        joined[joinedCount++] = &synth;
    }
    constexpr int kTypes = 4;
    // Room for every instrument of a full batch to bring a full group of voices.
    std::array<FilterLaneJob::Lane, DeviceKind::kMaxBatch * voicekernels::kMaxLanes> lanes;
    std::array<int, DeviceKind::kMaxBatch * voicekernels::kMaxLanes> laneTypes;
    for (int start = 0; start < frames; start += kChunk) {
        const int n = std::min(kChunk, frames - start);
        int laneCount = 0;
        for (int k = 0; k < joinedCount; ++k) {
            // Marks where this instrument's lanes begin, so that only the lanes it has just added
            // are tagged with its filter type.
            const int first = laneCount;
            const DspContext::Scope scope(*audio[k]);
            joined[k]->mixChunk(runs[k], n, lanes.data(), laneCount);
            for (int j = first; j < laneCount; ++j)
                laneTypes[j] = static_cast<int>(joined[k]->filterType);
        }
        if (laneCount == 0) break;
        // A job has a single filter type, so the lanes are sorted by type, and lanes of different
        // instruments may meet in one job. With 4 kernel lanes, six voices of one type run as a
        // job of 4 and a job of 2.
        for (int type = 0; type < kTypes; ++type) {
            FilterLaneJob job;
            job.type = type;
            for (int j = 0; j < laneCount; ++j) {
                if (laneTypes[j] != type) continue;
                job.lanes[job.laneCount++] = lanes[j];
                if (job.laneCount == kernels.lanes) {
                    kernels.filterLanes(job);
                    // Resetting the count is enough, as the next lanes overwrite the old entries.
                    job.laneCount = 0;
                }
            }
            if (job.laneCount > 0) kernels.filterLanes(job);
        }
        // Waits until all jobs are done, because the voices of one instrument can be spread over
        // two jobs.
        for (int k = 0; k < joinedCount; ++k) joined[k]->addChunk(runs[k], start);
    }
}

StateVariableType SubtractiveSynth::filterTypeFromParam(float x) {
    // 3x is rounded to float before it is rounded to an integer, so x = 1/6 is an exact half
    // and goes to the even neighbour (Lowpass).
    const float scaled = static_cast<float>(3.0 * x);
    // 0.4 gives 1.2 and so type 1. Nothing is clamped here: x has to lie in 0..1 to land on types
    // 0 to 3.
    return static_cast<StateVariableType>(dspmath::roundToInt(scaled));
}

float SubtractiveSynth::filterTypeParam(StateVariableType type) {
    // Inverse of filterTypeFromParam(): type 2 gives about 0.6667, which times 3 rounds back to 2.
    return static_cast<float>(static_cast<int>(type) * static_cast<double>(kFilterTypeStep));
}

// Names one setting of one oscillator for a table row.
template <int kOscillator, float SubtractiveSynth::OscillatorSettings::*Setting>
constexpr auto SubtractiveSynth::oscillatorSetting() {
    // The returned object is empty; its type carries the member, which lets a table row take it as
    // a template argument.
    return ParamRows::Element<&SubtractiveSynth::oscillatorSettings, kOscillator, Setting>{};
}

// Rows are found by position, so their order is part of the interface. Defaults are given in the
// form each row's helper expects: the resonance row, a complement, gets 1 minus the default
// resonance.
std::span<const ParamInfo> SubtractiveSynth::params() {
    using R = ParamRows;
    using S = OscillatorSettings;
    // The six empty rows keep the places of the shared settings, which withSharedParams() handles
    // from FirstSharedParam on, so they must start exactly at that index. The table is static
    // because the returned span only refers to it.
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
