#include "devices/effects/Reverb.h"

#include <algorithm>

#include "devices/ParamRows.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"
#include "devices/dsp/LaneGroups.h"
#include "devices/dsp/StateVariableFilterLanes.h"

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
// reaches before the frame that reads them: its reads are taken as runs before its writes, and
// the lines are then fed line after line in the order of the frame loop, with the sums kept per
// frame. A one-frame chunk (only forced by lines of one or two cells) is the frame loop itself.
void Reverb::runLines(const float* const* dry, const float* const* filtered, float** outputs,
                      int first, int n) {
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
    float readRun[kPieceFrames];
    float laterRuns[kLineCount / 2][kPieceFrames];  // lines 0..3, read after their write
    float writeRun[kPieceFrames];
    for (int start = 0; start < n; start += chunk) {
        const int m = std::min(chunk, n - start);
        if (m > 1) {
            for (int k = 0; k < kLineCount / 2; ++k) lines[k]->readBlock(1, laterRuns[k], m);
        }
        for (int k = 0; k < kLineCount; ++k) {
            const int c = k < kLineCount / 2 ? 1 : 0;
            const int source = kLineCount - 1 - k;
            const float* runOfReads = readRun;
            if (k < kLineCount / 2) {
                lines[source]->readBlock(0, readRun, m);
            } else {
                if (m == 1) lines[source]->readBlock(0, laterRuns[source], 1);
                runOfReads = laterRuns[source];
            }
            const float* in = filtered[c] + start;
            const double* dp = dryPart[c] + start;
            float* s = sum[c] + start;
            for (int i = 0; i < m; ++i) {
                const double r = runOfReads[i];
                writeRun[i] =
                    static_cast<float>(fb * r + static_cast<double>(in[i]) + kDenormalGuard);
                s[i] = static_cast<float>(s[i] + ((dp[i] + r * wet) + kDenormalGuard));
            }
            lines[k]->writeBlock(writeRun, m);
        }
    }
    for (int c = 0; c < 2; ++c) {
        float* out = outputs[c] + first;
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(sum[c][i] * kLineShare);
    }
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
        for (int c = 0; c < 2; ++c) {
            lowLanes.load(2 * m + c, r.lowpass[c]);
            highLanes.load(2 * m + c, r.highpass[c]);
        }
    }
    const int used = 2 * count;

    // Lanes of absent devices filter silence.
    float dry[kLanes][kPieceFrames] = {};
    float filtered[kLanes][kPieceFrames];
    for (int first = 0; first < numSamples; first += kPieceFrames) {
        const int n = std::min(kPieceFrames, numSamples - first);
        for (int lane = 0; lane < used; ++lane) {
            std::copy_n(inputs[lane / 2][lane % 2] + first, n, dry[lane]);
        }
        processInSeries(lowLanes, highLanes, dry, filtered, n);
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
