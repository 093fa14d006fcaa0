#pragma once
// The effects' filter recursions in vector lanes. One source (EffectKernels.inc) is compiled
// once per instruction set, as the voice kernels are; every form gives the same bits, because
// each lane runs the scalar filter's own steps in the same order and the lanes only put
// independent channels side by side.
#include <cstdint>

#include "devices/SimdLevel.h"
#include "devices/dsp/StateVariableFilterLanes.h"

namespace effectkernels {

// The most lanes one job carries: sixteen stereo devices. A job wider than one vector steps
// several vectors side by side, so that their recursions fill each other's waits.
inline constexpr int kMaxLanes = 32;

// Two banks of state-variable filters in series (first, then second on first's output) over
// frames >= 1 frames, lane j reading input[j][i] and writing output[j][i] (the same run may be
// both). A bank's arrays hold one value per lane; its state is read at the start and written back
// at the end. The second bank's frame i - 1 steps beside the first bank's frame i.
struct SeriesFilterJob {
    struct Bank {
        int type = 0;  // StateVariableType
        const float* f = nullptr;
        const float* q = nullptr;
        float* low = nullptr;
        float* band = nullptr;
        float* lastInput = nullptr;
    };
    Bank first;
    Bank second;
    int laneCount = 0;
    int frames = 0;
    const float* input[kMaxLanes] = {};
    float* output[kMaxLanes] = {};
};

// Biquad sections in series, each lane's frames passing through the stages in turn: lane j
// reads input[j][i] and writes output[j][i] (the same run may be both). A stage's arrays hold
// one value per lane; a lane where a stage is off (active 0) passes its input through that stage
// and keeps its history. The history is read at the start and written back at the end.
struct BiquadChainJob {
    static constexpr int kMaxStages = 5;
    struct Stage {
        const float* b0 = nullptr;
        const float* b1 = nullptr;
        const float* b2 = nullptr;
        const float* a1 = nullptr;
        const float* a2 = nullptr;
        float* x1 = nullptr;
        float* x2 = nullptr;
        float* y1 = nullptr;
        float* y2 = nullptr;
        const std::int32_t* active = nullptr;
    };
    Stage stages[kMaxStages];
    int stageCount = 0;
    int laneCount = 0;
    int frames = 0;
    const float* input[kMaxLanes] = {};
    float* output[kMaxLanes] = {};
};

struct EffectKernels {
    int lanes = 1;
    void (*seriesFilters)(const SeriesFilterJob& job) = nullptr;
    void (*biquadChain)(const BiquadChainJob& job) = nullptr;
};

extern const EffectKernels scalarKernels;
#if defined(__aarch64__)
extern const EffectKernels neonKernels;
#else
extern const EffectKernels avx2Kernels;
extern const EffectKernels avx512Kernels;
#endif

// The kernels of the instruction set chosen at start (SimdLevel).
const EffectKernels& kernels();
const EffectKernels& kernelsFor(SimdLevel level);

// Runs lanes 0..laneCount-1 of two banks in series over n >= 1 frames, in[lane][i] to
// out[lane][i] (a lane's input and output may be the same run), with the kernels chosen at start.
template <int kLanes>
void filterInSeries(StateVariableFilterLanes<kLanes>& first,
                    StateVariableFilterLanes<kLanes>& second, const float* const* in,
                    float* const* out, int n, int laneCount) {
    static_assert(kLanes <= kMaxLanes);
    SeriesFilterJob job;
    const auto bank = [](StateVariableFilterLanes<kLanes>& lanes) {
        return SeriesFilterJob::Bank{
            static_cast<int>(lanes.type), lanes.f, lanes.q, lanes.low, lanes.band, lanes.lastInput};
    };
    job.first = bank(first);
    job.second = bank(second);
    job.laneCount = laneCount;
    job.frames = n;
    for (int j = 0; j < laneCount; ++j) {
        job.input[j] = in[j];
        job.output[j] = out[j];
    }
    kernels().seriesFilters(job);
}

// The same over lane-major arrays (in and out may be the same array).
template <int kLanes, int kFrames>
void filterInSeries(StateVariableFilterLanes<kLanes>& first,
                    StateVariableFilterLanes<kLanes>& second, const float (*in)[kFrames],
                    float (*out)[kFrames], int n, int laneCount) {
    const float* inRuns[kLanes];
    float* outRuns[kLanes];
    for (int j = 0; j < laneCount; ++j) {
        inRuns[j] = in[j];
        outRuns[j] = out[j];
    }
    filterInSeries(first, second, inRuns, outRuns, n, laneCount);
}

}  // namespace effectkernels
