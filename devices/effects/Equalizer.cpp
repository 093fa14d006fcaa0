/*
 * Filters channels 0 and 1 of one or more equalizers through biquad sections in series. For each
 * block, prepareBlock passes changed settings to the sections, and runGroup loads them into lanes,
 * hands the stages in use to the biquad kernel and stores the filter histories back. run and
 * runBatch both go through runGroup, so a single device and a batch follow the same path.
 */
#include "devices/effects/Equalizer.h"

#include <bit>
#include <cstdint>

#include "devices/DspContext.h"
#include "devices/ParamRows.h"
#include "devices/dsp/BiquadFilterLanes.h"
#include "devices/dsp/LaneGroups.h"
#include "devices/effects/EffectKernels.h"

namespace {

// Changing kMinimumQ moves kLowQSlope but not its inverse, which is a literal and must be changed
// by hand, or filterQParam no longer undoes filterQ.
constexpr float kMinimumQ = 0.33f;
constexpr float kLowQSlope = 1.0f - kMinimumQ;   // 0.66999996
constexpr float kInverseLowQSlope = 1.4925374f;  // 1 / 0.67
constexpr float kHighQSlope = 11.0f;
constexpr float kInverseHighQSlope = 0.09090909f;  // 1 / 11

}  // namespace

Equalizer::Equalizer() : Device(params()) {
    for (auto& channel : filters) {
        channel[LowCut].setType(BiquadFilterType::Highpass);
        for (int band = Band1; band <= Band3; ++band) channel[band].setType(BiquadFilterType::Peak);
        channel[HighCut].setType(BiquadFilterType::Lowpass);
    }
}

// Each row keeps its physical setting in values[index].
template <Equalizer::Param kIndex>
ParamInfo Equalizer::frequencyRow(std::string_view name) {
    return ParamRows::frequency<ParamRows::Element<&Equalizer::values, kIndex>{}>(
        name, kDefaults[kIndex]);
}

template <Equalizer::Param kIndex>
ParamInfo Equalizer::qRow(std::string_view name) {
    return ParamRows::physical<ParamRows::Element<&Equalizer::values, kIndex>{}, &filterQ,
                               &filterQParam>(name, "Q", kDefaults[kIndex]);
}

template <Equalizer::Param kIndex>
ParamInfo Equalizer::gainRow(std::string_view name) {
    return ParamRows::physical<ParamRows::Element<&Equalizer::values, kIndex>{},
                               &ParamScale::bipolarIn<kGainRange>,
                               &ParamScale::bipolarParamIn<kGainRange>>(name, "dB",
                                                                        kDefaults[kIndex]);
}

std::span<const ParamInfo> Equalizer::params() {
    static const std::array<ParamInfo, ParamCount> table = {
        frequencyRow<LowCutFrequency>("lowCutFrequency"),
        qRow<LowCutQ>("lowCutQ"),
        frequencyRow<Band1Frequency>("band1Frequency"),
        gainRow<Band1Gain>("band1Gain"),
        qRow<Band1Q>("band1Q"),
        frequencyRow<Band2Frequency>("band2Frequency"),
        gainRow<Band2Gain>("band2Gain"),
        qRow<Band2Q>("band2Q"),
        frequencyRow<Band3Frequency>("band3Frequency"),
        gainRow<Band3Gain>("band3Gain"),
        qRow<Band3Q>("band3Q"),
        frequencyRow<HighCutFrequency>("highCutFrequency"),
        qRow<HighCutQ>("highCutQ"),
    };
    return table;
}

float Equalizer::filterQ(float x) {
    // x 0.25 gives 0.33 + 0.5 * 0.67 = 0.665, and x 0.75 gives 1 + 0.5 * 11 = 6.5.
    if (x < 0.5f) {
        return static_cast<float>(kMinimumQ + 2.0 * x * kLowQSlope);
    }
    return static_cast<float>(1.0 + 2.0 * (x - 0.5) * kHighQSlope);
}

float Equalizer::filterQParam(float q) {
    if (q < 1.0f) {
        return static_cast<float>((q - static_cast<double>(kMinimumQ)) * kInverseLowQSlope * 0.5);
    }
    return static_cast<float>(((q - 1.0) * kInverseHighQSlope + 1.0) * 0.5);
}

namespace {

// Unlike ==, this finds a NaN equal to the same NaN, so such a setting does not force a recompute
// in every block; +0 and -0 count as different.
bool sameBits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// A setter marks the section for a recompute of its coefficients (three transcendentals); a
// setting equal to the section's own, bit for bit, would give the same coefficients again.
void setFrequency(BiquadFilter& filter, float hz) {
    if (!sameBits(filter.frequency, hz)) filter.setFrequency(hz);
}
void setQ(BiquadFilter& filter, float q) {
    if (!sameBits(filter.q, q)) filter.setQ(q);
}
void setGain(BiquadFilter& filter, float dB) {
    if (!sameBits(filter.gain, dB)) filter.setGain(dB);
}

}  // namespace

std::array<bool, Equalizer::kBandCount> Equalizer::prepareBlock() {
    // The coefficients also depend on the sample rate.
    const bool rateChanged = DspContext::current().sampleRate != coefficientRate;
    coefficientRate = DspContext::current().sampleRate;
    std::array<bool, kBandCount> bandActive{};
    for (int c = 0; c < 2; ++c) {
        auto& stage = filters[c];
        if (rateChanged) {
            // Setting a section's own type again marks it for a recompute. The guarded setters
            // below would skip it when only the rate has changed.
            for (BiquadFilter& filter : stage) filter.setType(filter.type);
        }
        setFrequency(stage[LowCut], values[LowCutFrequency]);
        setQ(stage[LowCut], values[LowCutQ]);
        for (int band = 0; band < kBandCount; ++band) {
            // Relies on Param listing each band as frequency, gain, Q: band 2 starts at 2 + 6 = 8,
            // which is Band3Frequency, with its gain at 9 and its Q at 10.
            const int first = Band1Frequency + 3 * band;
            const float gain = values[first + 1];
            BiquadFilter& filter = stage[Band1 + band];
            // A band at 0 dB gets its settings too, so its section is up to date when the gain
            // moves away from 0.
            setFrequency(filter, values[first]);
            setGain(filter, gain);
            setQ(filter, values[first + 2]);
            bandActive[band] = gain != 0.0f;  // a band at exactly 0 dB is skipped
        }
        setFrequency(stage[HighCut], values[HighCutFrequency]);
        setQ(stage[HighCut], values[HighCutQ]);
    }
    return bandActive;
}

// Lane 2m + c carries channel c of device m; each frame passes through the five stages in
// turn. A stage that is off in every lane is left out for the block.
template <int kLanes>
void Equalizer::runGroup(Equalizer* const* devices, float** const* inputs, float** const* outputs,
                         int count, int numSamples) {
    // The job below only points into these arrays, so they must stay in place until the kernel has
    // returned.
    std::array<BiquadFilterLanes<kLanes>, StageCount> stages;
    for (int m = 0; m < count; ++m) {
        Equalizer& eq = *devices[m];
        const std::array<bool, kBandCount> bandActive = eq.prepareBlock();
        for (int c = 0; c < 2; ++c) {
            for (int s = 0; s < StageCount; ++s) {
                // The two cut tests come first because s - Band1 would be -1 for LowCut and 3 for
                // HighCut, both outside bandActive.
                const bool on = s == LowCut || s == HighCut || bandActive[s - Band1];
                stages[s].load(2 * m + c, eq.filters[c][s], on);
            }
        }
    }
    // The stages in use, in chain order, run by the kernels of the instruction set in use.
    effectkernels::BiquadChainJob job;
    for (int s = 0; s < StageCount; ++s) {
        // A band that is on in just one device stays in the chain, and the active flags let the
        // other lanes pass it by. The cuts are on in every device, so they are not dropped.
        if (!stages[s].anyActive()) continue;
        BiquadFilterLanes<kLanes>& lanes = stages[s];
        job.stages[job.stageCount++] = {lanes.b0, lanes.b1, lanes.b2, lanes.a1, lanes.a2,
                                        lanes.x1, lanes.x2, lanes.y1, lanes.y2, lanes.active};
    }
    job.laneCount = 2 * count;
    job.frames = numSamples;
    for (int lane = 0; lane < job.laneCount; ++lane) {
        job.input[lane] = inputs[lane / 2][lane % 2];
        job.output[lane] = outputs[lane / 2][lane % 2];
    }
    effectkernels::kernels().biquadChain(job);

    // The kernel leaves the new histories in the lane arrays; without this copy the next block
    // would resume from old ones and break the signal at the block edge.
    for (int m = 0; m < count; ++m) {
        for (int c = 0; c < 2; ++c) {
            for (int s = 0; s < StageCount; ++s)
                stages[s].store(2 * m + c, devices[m]->filters[c][s]);
        }
    }
}

void Equalizer::run(double, float** inputs, float** outputs, int numSamples) {
    // The addresses of self, inputs and outputs serve as arrays of one device.
    Equalizer* self = this;
    runGroup<2>(&self, &inputs, &outputs, 1, numSamples);
}

void Equalizer::runBatch(Equalizer* const* devices, float** const* buffers, int count,
                         int numSamples) {
    // A group holds at most 32 / 2 = 16 devices. The lane count is taken from the type of lanes
    // because runGroup needs it at compile time.
    forEachLaneGroup<kBatchLanes, 2>(count, [&](auto lanes, int first, int n) {
        runGroup<decltype(lanes)::value>(devices + first, buffers + first, buffers + first, n,
                                         numSamples);
    });
}
