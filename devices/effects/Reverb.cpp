#include "devices/effects/Reverb.h"

#include <algorithm>

#include "devices/ParamRows.h"
#include "devices/SimdTargets.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"
#include "devices/dsp/LaneGroups.h"
#include "devices/effects/EffectKernels.h"

namespace {

using dspsteps::kDenormalGuard;
constexpr double kLineShare = 0.25;  // four lines reach each output

}  // namespace

Reverb::Reverb() : Device(params()) {
    for (auto& line : lines) line = std::make_unique<DelayLine>();
    for (int c = 0; c < 2; ++c) {
        highpass[c].type = StateVariableType::Highpass;
        lowpass[c].type = StateVariableType::Lowpass;
    }
}

std::span<const ParamInfo> Reverb::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        ParamRows::physical<&Reverb::size, &sizeFromParam, &sizeParam>("size", "size",
                                                                       kDefaultSize),
        ParamRows::physical<&Reverb::feedback, &feedbackFromParam, &feedbackParam>(
            "feedback", "gain", kDefaultFeedback),
        ParamRows::frequency<&Reverb::lowCutFrequency>("lowCutFrequency", kDefaultLowCutFrequency),
        ParamRows::frequency<&Reverb::highCutFrequency>("highCutFrequency",
                                                        kDefaultHighCutFrequency),
        ParamRows::plain<&Reverb::mix>("mix", kDefaultMix),
    }};
    return table;
}

int Reverb::sizeFromParam(float x) {
    // Settings outside 0..1 would index past the size factors.
    return std::clamp(dspmath::roundToInt(2.0 * x), 0, kSizeCount - 1);
}

float Reverb::sizeParam(int size) { return static_cast<float>(size * 0.5); }

float Reverb::feedbackFromParam(float x) { return static_cast<float>((x + 1.0) * 0.5); }

float Reverb::feedbackParam(float feedback) { return static_cast<float>((feedback - 0.5) * 2.0); }

void Reverb::prepareBlock() {
    const int factor = kSizeFactors[size];
    for (int k = 0; k < kLineCount; ++k) {
        lines[k]->setLength(static_cast<float>(reverbLineMilliseconds[k] * factor));
    }
    for (int c = 0; c < 2; ++c) {
        highpass[c].frequency = lowCutFrequency;
        lowpass[c].frequency = highCutFrequency;
    }
}

// Lines 7..4 are read before they are written in a frame and delay by their full length; lines
// 3..0 are read after their write and delay by one sample less. A chunk no longer than any of
// lines 7..4 and shorter than any of lines 3..0 reads only cells that no write of the chunk
// reaches before the frame that reads them, so the frame loop can run line by line over a chunk,
// with the sums kept per frame and added in the frame loop's order. Lines 7..4 are read in place
// by steps 0..3, whose values for lines 0..3 wait in pending runs; step 7 - s then stores line s's
// value of a frame and reads the cell after it, as the frame loop does, before it writes its own
// line, which step 7 - k has already read. Every run goes up to the next wrap of a line, so no
// line contents are copied. A one-frame chunk (only forced by lines of one or two cells) is the
// frame loop itself.
SONGSYNTH_SIMD_BODY void Reverb::runLinesBody(const float* const* dry, const float* const* filtered,
                                              float** outputs, int first, int n) {
    int chunk = kPieceFrames;
    for (int k = 0; k < kLineCount; ++k) {
        const bool readAfterWrite = k < kLineCount / 2;
        chunk = std::min(chunk, lines[k]->length - (readAfterWrite ? 1 : 0));
    }
    chunk = std::max(chunk, 1);

    const double fb = feedback;
    const double wet = mix;
    const double dryShare = 1.0 - wet;

    float sum[2][kPieceFrames];
    double dryPart[2][kPieceFrames];
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < n; ++i) {
            sum[c][i] = 0.0f;
            dryPart[c][i] = dryShare * static_cast<double>(dry[c][i]);
        }
    }
    float pending[kLineCount / 2][kPieceFrames];  // lines 0..3's values of the chunk
    for (int start = 0; start < n; start += chunk) {
        const int m = std::min(chunk, n - start);
        // Steps 0..3: channel 1, reading lines 7..4 in place.
        for (int k = 0; k < kLineCount / 2; ++k) {
            const DelayLine& source = *lines[kLineCount - 1 - k];
            const float* in = filtered[1] + start;
            const double* dp = dryPart[1] + start;
            float* s = sum[1] + start;
            float* w = pending[k];
            int read = source.position;
            for (int i = 0; i < m;) {
                const int run = std::min(m - i, source.length - read);
                const float* r = source.buffer.get() + read;
                for (int j = 0; j < run; ++j, ++i) {
                    const double x = r[j];
                    w[i] = static_cast<float>(fb * x + static_cast<double>(in[i]) + kDenormalGuard);
                    s[i] = static_cast<float>(s[i] + ((dp[i] + x * wet) + kDenormalGuard));
                }
                read = 0;
            }
        }
        // Steps 4..7: channel 0; step k stores line 7 - k's pending values and reads the cell
        // after each, then writes line k.
        for (int k = kLineCount / 2; k < kLineCount; ++k) {
            DelayLine& source = *lines[kLineCount - 1 - k];
            DelayLine& target = *lines[k];
            const float* p = pending[kLineCount - 1 - k];
            const float* in = filtered[0] + start;
            const double* dp = dryPart[0] + start;
            float* s = sum[0] + start;
            int store = source.position;
            int read = source.cellAt(1);
            int write = target.position;
            for (int i = 0; i < m;) {
                const int run = std::min(
                    {m - i, source.length - store, source.length - read, target.length - write});
                float* stored = source.buffer.get() + store;
                float* w = target.buffer.get() + write;
                if (run == 1) {
                    // Also a line of one cell, whose read gives the value just stored.
                    stored[0] = p[i];
                    const double x = source.buffer[read];
                    w[0] = static_cast<float>(fb * x + static_cast<double>(in[i]) + kDenormalGuard);
                    s[i] = static_cast<float>(s[i] + ((dp[i] + x * wet) + kDenormalGuard));
                    ++i;
                } else {
                    // The cell read after each store is the next one of the run; it is read
                    // before the store of the next frame reaches it.
                    for (int j = 0; j < run; ++j, ++i) {
                        const double x = stored[j + 1];
                        stored[j] = p[i];
                        w[j] = static_cast<float>(fb * x + static_cast<double>(in[i]) +
                                                  kDenormalGuard);
                        s[i] = static_cast<float>(s[i] + ((dp[i] + x * wet) + kDenormalGuard));
                    }
                }
                store = source.advance(store, run);
                read = source.advance(read, run);
                write = target.advance(write, run);
            }
        }
        for (auto& line : lines) line->position = line->advance(line->position, m);
    }
    for (int c = 0; c < 2; ++c) {
        float* out = outputs[c] + first;
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(sum[c][i] * kLineShare);
    }
}

void Reverb::runLinesBaseline(const float* const* dry, const float* const* filtered,
                              float** outputs, int first, int n) {
    runLinesBody(dry, filtered, outputs, first, n);
}

SONGSYNTH_AVX2 void Reverb::runLinesAvx2(const float* const* dry, const float* const* filtered,
                                         float** outputs, int first, int n) {
    runLinesBody(dry, filtered, outputs, first, n);
}

SONGSYNTH_AVX512 void Reverb::runLinesAvx512(const float* const* dry, const float* const* filtered,
                                             float** outputs, int first, int n) {
    runLinesBody(dry, filtered, outputs, first, n);
}

void Reverb::runLines(const float* const* dry, const float* const* filtered, float** outputs,
                      int first, int n) {
    bySimdLevel([&] { runLinesBaseline(dry, filtered, outputs, first, n); },
                [&] { runLinesAvx2(dry, filtered, outputs, first, n); },
                [&] { runLinesAvx512(dry, filtered, outputs, first, n); });
}

// Lane 2m + c carries channel c of device m. The filters of a piece run frame by frame across
// the lanes, then each device's delay network runs over the piece.
template <int kLanes>
void Reverb::runGroup(Reverb* const* devices, float** const* inputs, float** const* outputs,
                      int count, int numSamples) {
    StateVariableFilterLanes<kLanes> lowLanes;
    StateVariableFilterLanes<kLanes> highLanes;
    for (int m = 0; m < count; ++m) {
        Reverb& r = *devices[m];
        r.prepareBlock();
        // The block reads each line up to one cell past its length in frames.
        for (const auto& line : r.lines) line->prefetch(numSamples + 1);
        for (int c = 0; c < 2; ++c) {
            lowLanes.load(2 * m + c, r.lowpass[c]);
            highLanes.load(2 * m + c, r.highpass[c]);
        }
    }
    const int used = 2 * count;

    // Only the lanes in use are read: the kernels give absent ones silence of their own.
    float dry[kLanes][kPieceFrames];
    float filtered[kLanes][kPieceFrames];
    for (int first = 0; first < numSamples; first += kPieceFrames) {
        const int n = std::min(kPieceFrames, numSamples - first);
        for (int lane = 0; lane < used; ++lane) {
            std::copy_n(inputs[lane / 2][lane % 2] + first, n, dry[lane]);
        }
        effectkernels::filterInSeries(lowLanes, highLanes, dry, filtered, n, used);
        for (int m = 0; m < count; ++m) {
            const float* dryPair[2] = {dry[2 * m], dry[2 * m + 1]};
            const float* filteredPair[2] = {filtered[2 * m], filtered[2 * m + 1]};
            devices[m]->runLines(dryPair, filteredPair, outputs[m], first, n);
        }
    }

    for (int m = 0; m < count; ++m) {
        for (int c = 0; c < 2; ++c) {
            lowLanes.store(2 * m + c, devices[m]->lowpass[c]);
            highLanes.store(2 * m + c, devices[m]->highpass[c]);
        }
    }
}

void Reverb::run(double, float** inputs, float** outputs, int numSamples) {
    Reverb* self = this;
    runGroup<2>(&self, &inputs, &outputs, 1, numSamples);
}

void Reverb::runBatch(Reverb* const* devices, float** const* buffers, int count, int numSamples) {
    forEachLaneGroup<kBatchLanes, 2>(count, [&](auto lanes, int first, int n) {
        runGroup<decltype(lanes)::value>(devices + first, buffers + first, buffers + first, n,
                                         numSamples);
    });
}
