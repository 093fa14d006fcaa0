// The effect kernels of every instruction set this CPU runs against scalar filters, bit for bit.
#include "devices/effects/EffectKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "devices/SimdLevel.h"
#include "devices/dsp/BiquadFilter.h"
#include "devices/dsp/BiquadFilterLanes.h"
#include "devices/dsp/StateVariableFilter.h"

namespace {

// Comparing the bytes is stricter than ==: 0.0f and -0.0f count as different, and a NaN matches a
// NaN with the same bits.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Every pair of filter types, lane counts that fill a vector, leave one part-filled or take
// several vectors side by side, runs of one frame, of more frames than a kernel transposes at once
// and of two such pieces, in place and into separate runs; the filters' state carries on into a
// second job.
TEST(EffectKernels, SeriesFiltersMatchTwoScalarFiltersPerLane) {
    // One counter covers all 16 ordered pairs: types / 4 picks the first filter and types % 4 the
    // second, so 7 means type 1 followed by type 3.
    constexpr int kTypes = 4;
    // The seed is fixed, so a failure repeats on the next run. The generator runs on through all
    // the loops, so adding a case or a draw changes the data of every case after it.
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (const SimdLevel level : cpuSimdLevels()) {
        const effectkernels::EffectKernels& kernels = effectkernels::kernelsFor(level);
        for (int types = 0; types < kTypes * kTypes; ++types) {
            // The counts index arrays of kMaxLanes entries, so none may exceed it. With vectors of
            // eight, for example, 8 fills one, 13 leaves five lanes in a second and 32 takes four.
            for (const int laneCount : {1, 3, 5, 8, 13, 27, 32}) {
                for (const int frames : {1, 129, 300}) {
                    // The frame counts mix odd and even, so every type pair is run both ways: an
                    // even pair number works in place for 300 frames and into separate runs for 1
                    // and 129, an odd one the other way round.
                    const bool inPlace = (types + frames) % 2 == 0;
                    // The scalar filters live outside the job loop. They are both the reference
                    // and the source from which the lanes are loaded for each job.
                    std::array<StateVariableFilter, effectkernels::kMaxLanes> first, second;
                    StateVariableFilterLanes<effectkernels::kMaxLanes> firstLanes, secondLanes;
                    for (int j = 0; j < laneCount; ++j) {
                        // All lanes of a bank get the same type, because the job carries a single
                        // type per bank; only frequency and resonance vary from lane to lane.
                        first[j].type = static_cast<StateVariableType>(types / kTypes);
                        second[j].type = static_cast<StateVariableType>(types % kTypes);
                        for (StateVariableFilter* filter : {&first[j], &second[j]}) {
                            // The product of two uniform draws leans towards low frequencies,
                            // within 20 to 15020.
                            filter->frequency = 20.0f + 15000.0f * unit(rng) * unit(rng);
                            filter->resonance = 0.1f + 1.5f * unit(rng);
                        }
                    }
                    for (int job = 0; job < 2; ++job) {
                        std::vector<std::vector<float>> in(laneCount), out(laneCount);
                        std::vector<std::vector<float>> expected(laneCount);
                        effectkernels::SeriesFilterJob series;
                        for (int j = 0; j < laneCount; ++j) {
                            // Loading has to come before the scalar pass below, which advances
                            // first[j] and second[j]; loaded afterwards, the kernel would start
                            // from the state at the end of the run.
                            firstLanes.load(j, first[j]);
                            secondLanes.load(j, second[j]);
                            in[j].resize(frames);
                            for (float& v : in[j]) v = signal(rng);
                            out[j].assign(frames, 0.0f);
                            // The expected output is worked out before the kernel runs, since an
                            // in-place job overwrites in[j].
                            for (const float x : in[j])
                                expected[j].push_back(second[j].process(first[j].process(x)));
                            series.input[j] = in[j].data();
                            series.output[j] = inPlace ? in[j].data() : out[j].data();
                        }
                        // The lanes are taken by reference because the bank refers to their own
                        // arrays: the kernel's updates land there, and store() reads them back
                        // below.
                        const auto bank =
                            [](StateVariableFilterLanes<effectkernels::kMaxLanes>& lanes) {
                                return effectkernels::SeriesFilterJob::Bank{
                                    static_cast<int>(lanes.type),
                                    lanes.f,
                                    lanes.q,
                                    lanes.low,
                                    lanes.band,
                                    lanes.lastInput};
                            };
                        series.first = bank(firstLanes);
                        series.second = bank(secondLanes);
                        series.laneCount = laneCount;
                        series.frames = frames;
                        kernels.seriesFilters(series);
                        for (int j = 0; j < laneCount; ++j) {
                            const std::vector<float>& got = inPlace ? in[j] : out[j];
                            for (int i = 0; i < frames; ++i) {
                                ASSERT_TRUE(sameBits(got[i], expected[j][i]))
                                    << simdLevelName(level) << " types " << types << " lanes "
                                    << laneCount << " frames " << frames << " job " << job
                                    << " lane " << j << " frame " << i << ": " << got[i] << " vs "
                                    << expected[j][i];
                            }
                            // The lanes' state, stored back, is the scalar filters' own.
                            StateVariableFilter a = first[j], b = second[j];
                            // The state goes into copies, so the scalar filters keep their own
                            // values for the comparison and for loading the next job.
                            firstLanes.store(j, a);
                            secondLanes.store(j, b);
                            ASSERT_TRUE(sameBits(a.low, first[j].low) &&
                                        sameBits(a.band, first[j].band) &&
                                        sameBits(b.lastInput, second[j].lastInput) &&
                                        sameBits(b.band, second[j].band));
                        }
                    }
                }
            }
        }
    }
}

// Chains of one to five stages, each stage on in some lanes and off in others, against scalar
// sections per lane (a stage that is off passes its input), with inputs now and then tiny so that
// the flush of the history is reached; the history carries on into a second job.
TEST(EffectKernels, BiquadChainMatchesScalarSectionsPerLane) {
    constexpr int kStages = effectkernels::BiquadChainJob::kMaxStages;
    constexpr int kLanes = effectkernels::kMaxLanes;
    std::mt19937 rng(22);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (const SimdLevel level : cpuSimdLevels()) {
        const effectkernels::EffectKernels& kernels = effectkernels::kernelsFor(level);
        for (int stageCount = 1; stageCount <= kStages; ++stageCount) {
            for (const int laneCount : {1, 3, 5, 8, 13, 32}) {
                for (const int frames : {1, 129, 300}) {
                    const bool inPlace = (stageCount + frames) % 2 == 0;
                    // Two sets with equal settings: scalar runs frame by frame and is never
                    // reloaded, while owners only passes its state through the lanes. Their
                    // histories are compared after the last round.
                    std::array<std::array<BiquadFilter, kLanes>, kStages> scalar, owners;
                    std::array<std::array<bool, kLanes>, kStages> on{};
                    for (int k = 0; k < stageCount; ++k) {
                        for (int j = 0; j < laneCount; ++j) {
                            on[k][j] = unit(rng) < 0.7f;
                            // Neighbouring lanes differ in type, so one vector mixes them: stage 0
                            // runs 0, 1, 2, 0 and stage 1 starts at 1. The job has no type field
                            // for a stage, only coefficients, history and the active flags.
                            const auto type = static_cast<BiquadFilterType>((j + k) % 3);
                            const float hz = 30.0f + 15000.0f * unit(rng) * unit(rng);
                            const float q = 0.33f + 6.0f * unit(rng);
                            const float dB = 48.0f * unit(rng) - 24.0f;
                            // The settings are drawn once, before this loop, so both filters
                            // receive identical values.
                            for (BiquadFilter* f : {&scalar[k][j], &owners[k][j]}) {
                                f->setType(type);
                                f->setFrequency(hz);
                                f->setQ(q);
                                f->setGain(dB);
                            }
                        }
                    }
                    // The lanes are built afresh in each round, so the history reaches the second
                    // round only through owners.
                    for (int round = 0; round < 2; ++round) {
                        std::array<BiquadFilterLanes<kLanes>, kStages> lanes;
                        effectkernels::BiquadChainJob job;
                        for (int k = 0; k < stageCount; ++k) {
                            BiquadFilterLanes<kLanes>& l = lanes[k];
                            for (int j = 0; j < laneCount; ++j) l.load(j, owners[k][j], on[k][j]);
                            // The initialiser is positional: feedforward and feedback
                            // coefficients, then input history, output history and the on flags.
                            // The stage refers to the arrays in lanes[k], which must stay alive
                            // until store() has read them.
                            job.stages[k] = {l.b0, l.b1, l.b2, l.a1, l.a2,
                                             l.x1, l.x2, l.y1, l.y2, l.active};
                        }
                        job.stageCount = stageCount;
                        job.laneCount = laneCount;
                        job.frames = frames;
                        std::vector<std::vector<float>> in(laneCount), out(laneCount);
                        std::vector<std::vector<float>> expected(laneCount);
                        for (int j = 0; j < laneCount; ++j) {
                            for (int i = 0; i < frames; ++i) {
                                const float x =
                                    unit(rng) < 0.1f ? 1e-8f * signal(rng) : signal(rng);
                                in[j].push_back(x);
                                float v = x;
                                for (int k = 0; k < stageCount; ++k) {
                                    // A stage that is off is not called at all, so its scalar
                                    // history stays as it began. The final comparison includes
                                    // such stages, so their history must come back from the lanes
                                    // unchanged too.
                                    if (on[k][j]) v = scalar[k][j].process(v);
                                }
                                expected[j].push_back(v);
                            }
                            out[j].assign(frames, 0.0f);
                            // The pointers are taken only after the last push_back, which may move
                            // the vector's storage.
                            job.input[j] = in[j].data();
                            job.output[j] = inPlace ? in[j].data() : out[j].data();
                        }
                        kernels.biquadChain(job);
                        for (int j = 0; j < laneCount; ++j) {
                            const std::vector<float>& got = inPlace ? in[j] : out[j];
                            for (int i = 0; i < frames; ++i) {
                                ASSERT_TRUE(sameBits(got[i], expected[j][i]))
                                    << simdLevelName(level) << " stages " << stageCount << " lanes "
                                    << laneCount << " frames " << frames << " round " << round
                                    << " lane " << j << " frame " << i << ": " << got[i] << " vs "
                                    << expected[j][i];
                            }
                            // This hands the lane's history back to owners, where the next round's
                            // load() picks it up.
                            for (int k = 0; k < stageCount; ++k) lanes[k].store(j, owners[k][j]);
                        }
                    }
                    // One check after both rounds is enough to cover the carry-over, because the
                    // scalar history has run through without a break.
                    for (int k = 0; k < stageCount; ++k) {
                        for (int j = 0; j < laneCount; ++j) {
                            ASSERT_TRUE(sameBits(owners[k][j].y1, scalar[k][j].y1) &&
                                        sameBits(owners[k][j].y2, scalar[k][j].y2) &&
                                        sameBits(owners[k][j].x1, scalar[k][j].x1));
                        }
                    }
                }
            }
        }
    }
}
