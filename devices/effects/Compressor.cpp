#include "devices/effects/Compressor.h"

#include <algorithm>

#include "devices/DspContext.h"
#include "devices/ParamRows.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/LaneGroups.h"

namespace {

constexpr float kInverseSix = 0.16666667f;  // decibels to powers of two: 2^(dB / 6)
constexpr float kInverseThresholdRange = 1.0f / Compressor::kThresholdRange;
constexpr float kMinimumRatio = 2.0f;
constexpr float kRatioSpan = 18.0f;
constexpr float kInverseRatioSpan = 1.0f / kRatioSpan;
constexpr float kAttackShare = 0.2f;  // the attack is a fifth of the envelope time
constexpr float kAttackInverseShare = 5.0f;

double decibelsToGain(float dB) { return dspmath::exp2(dB * static_cast<double>(kInverseSix)); }

}  // namespace

Compressor::Compressor() : Device(params()) {
    for (auto& line : lines) line = std::make_unique<DelayLine>();
}

std::span<const ParamInfo> Compressor::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        ParamRows::physical<&Compressor::sideChain, &sideChainFromParam, &sideChainParam>(
            "sideChain", "on/off", kDefaultSideChain),
        ParamRows::physical<&Compressor::inputGain, &ParamScale::bipolarIn<kGainRange>,
                            &ParamScale::bipolarParamIn<kGainRange>>("inputGain", "dB",
                                                                     kDefaultInputGain),
        ParamRows::physical<&Compressor::threshold, &thresholdFromParam, &thresholdParam>(
            "threshold", "dB", kDefaultThreshold),
        ParamRows::physical<&Compressor::ratio, &ratioFromParam, &ratioParam>("ratio", "ratio",
                                                                              kDefaultRatio),
        ParamRows::physical<&Compressor::attack, &attackFromParam, &attackParam>("attack", "ms",
                                                                                 kDefaultAttack),
        ParamRows::envelopeTime<&Compressor::release>("release", kDefaultRelease),
        ParamRows::physical<&Compressor::outputGain, &ParamScale::bipolarIn<kGainRange>,
                            &ParamScale::bipolarParamIn<kGainRange>>("outputGain", "dB",
                                                                     kDefaultOutputGain),
    }};
    return table;
}

bool Compressor::sideChainFromParam(float x) { return x >= 0.5f; }

float Compressor::sideChainParam(bool on) { return on ? 1.0f : 0.0f; }

float Compressor::thresholdFromParam(float x) {
    return static_cast<float>((x - 1.0) * kThresholdRange);
}

float Compressor::thresholdParam(float dB) {
    return static_cast<float>(dB * static_cast<double>(kInverseThresholdRange) + 1.0);
}

float Compressor::ratioFromParam(float x) {
    const double xd = x;
    return static_cast<float>(kMinimumRatio + kRatioSpan * (xd * xd));
}

float Compressor::ratioParam(float ratio) {
    return static_cast<float>(
        dspmath::sqrt((ratio - static_cast<double>(kMinimumRatio)) * kInverseRatioSpan));
}

float Compressor::attackFromParam(float x) {
    return static_cast<float>(ParamScale::envelopeTime(x) * static_cast<double>(kAttackShare));
}

float Compressor::attackParam(float milliseconds) {
    return static_cast<float>(
        dspmath::sqrt((kAttackInverseShare * static_cast<double>(milliseconds) - 1.0) *
                      ParamScale::kInverseEnvelopeSpan));
}

Compressor::BlockSettings Compressor::prepareBlock() {
    lines[0]->setLength(kLookAheadMilliseconds);
    lines[1]->setLength(kLookAheadMilliseconds);
    const double msPerSample = 1000.0 / DspContext::current().sampleRate;
    return BlockSettings{
        decibelsToGain(inputGain), decibelsToGain(outputGain),
        decibelsToGain(threshold), static_cast<float>(msPerSample / attack),
        msPerSample / release,     ratio,
        sideChain ? 2 : 0,
    };
}

void Compressor::detectPiece(const BlockSettings& settings, float** inputs, int first, int n,
                             float (&scaled)[2][kPieceFrames], double* peaks) {
    const double gIn = settings.gIn;
    const float* inL = inputs[0] + first;
    const float* inR = inputs[1] + first;
    const float* detectL = inputs[settings.detect] + first;
    const float* detectR = inputs[settings.detect + 1] + first;
    for (int i = 0; i < n; ++i) {
        scaled[0][i] = static_cast<float>(static_cast<double>(inL[i]) * gIn);
        scaled[1][i] = static_cast<float>(static_cast<double>(inR[i]) * gIn);
        peaks[i] = std::max(dspmath::fabs(static_cast<double>(detectL[i]) * gIn),
                            dspmath::fabs(static_cast<double>(detectR[i]) * gIn));
    }
}

// The signal is written into its line before it is read, so it leaves one sample short of the
// line's length: a frame stores its sample at the position and reads the cell after it. Each
// line is walked in place, in runs whose read cell is the next one of the run; the frame at the
// end of the buffer reads the first cell, which in a line of one cell is the one just stored.
void Compressor::applyPiece(const BlockSettings& settings, const float (&scaled)[2][kPieceFrames],
                            const float* envelope, float** outputs, int first, int n) {
    const double gOut = settings.gOut;
    const double gThreshold = settings.gThreshold;
    const double r = settings.ratio;
    double gain[kPieceFrames];
    for (int i = 0; i < n; ++i) {
        const double e = envelope[i];
        // Computed for every frame, so that the choice is a select the vectoriser can take;
        // below the threshold the quotient (possibly of a zero envelope) goes unused.
        const double compressed = gOut * (gThreshold + (e - gThreshold) / r) / e;
        const bool above = e > gThreshold;
        gain[i] = above ? compressed : gOut;
    }
    for (int c = 0; c < 2; ++c) {
        DelayLine& line = *lines[c];
        float* const cells = line.buffer.get();
        float* const out = outputs[c] + first;
        int store = line.position;
        for (int i = 0; i < n;) {
            const int run = std::min(n - i, line.length - 1 - store);
            if (run == 0) {
                cells[store] = scaled[c][i];
                out[i] = static_cast<float>(static_cast<double>(cells[0]) * gain[i]);
                store = 0;
                ++i;
                continue;
            }
            float* stored = cells + store;
            const float* in = scaled[c] + i;
            const double* g = gain + i;
            float* o = out + i;
            for (int j = 0; j < run; ++j) {
                const double delayed = stored[j + 1];
                stored[j] = in[j];
                o[j] = static_cast<float>(delayed * g[j]);
            }
            store += run;
            i += run;
        }
        line.position = store;
    }
}

// Lane m carries device m's envelope, the one recursion of the compressor; the detection
// before it and the gain after it run over a whole piece per device.
template <int kLanes>
void Compressor::runGroup(Compressor* const* devices, float** const* inputs, float** const* outputs,
                          int count, int numSamples) {
    BlockSettings settings[kLanes];
    double attackStep[kLanes] = {};
    double releaseStep[kLanes] = {};
    float envelope[kLanes] = {};
    for (int m = 0; m < count; ++m) {
        settings[m] = devices[m]->prepareBlock();
        attackStep[m] = settings[m].attackStep;
        releaseStep[m] = settings[m].releaseStep;
        envelope[m] = devices[m]->peakEnvelope;
    }

    float scaled[kLanes][2][kPieceFrames];
    // Lanes past the group's run on silence; the others are written piece by piece.
    double peaks[kPieceFrames][kLanes];
    for (int i = 0; i < std::min(kPieceFrames, numSamples); ++i)
        for (int j = count; j < kLanes; ++j) peaks[i][j] = 0.0;
    float envelopes[kLanes][kPieceFrames];
    for (int first = 0; first < numSamples; first += kPieceFrames) {
        const int n = std::min(kPieceFrames, numSamples - first);
        double peakRun[kPieceFrames];
        for (int m = 0; m < count; ++m) {
            devices[m]->detectPiece(settings[m], inputs[m], first, n, scaled[m], peakRun);
            for (int i = 0; i < n; ++i) peaks[i][m] = peakRun[i];
        }
        for (int i = 0; i < n; ++i) {
            float next[kLanes];
            for (int j = 0; j < kLanes; ++j) {
                const double peak = peaks[i][j];
                const double e = envelope[j];
                // std::min and std::max spelled out, with their treatment of equal operands.
                const double up = e + attackStep[j];
                const double rising = peak < up ? peak : up;
                const double down = e - releaseStep[j];
                const double falling = down < peak ? peak : down;
                next[j] = static_cast<float>(peak > e ? rising : falling);
            }
            for (int j = 0; j < kLanes; ++j) {
                envelope[j] = next[j];
                envelopes[j][i] = next[j];
            }
        }
        for (int m = 0; m < count; ++m) {
            devices[m]->applyPiece(settings[m], scaled[m], envelopes[m], outputs[m], first, n);
        }
    }
    for (int m = 0; m < count; ++m) devices[m]->peakEnvelope = envelope[m];
}

// One device alone: its envelope is one short recursion, so the detection and the gain run in
// the same frame loop, where they fill the recursion's wait. The loop walks the lines in
// segments that end where a line's write or read cell wraps, so that a frame writes its cell and
// reads the next one without a test; in a line of one cell the two are the same, and the read
// after the write gives back the sample just written.
void Compressor::run(double, float** inputs, float** outputs, int numSamples) {
    const BlockSettings s = prepareBlock();
    DelayLine& left = *lines[0];
    DelayLine& right = *lines[1];
    const int length = left.length;  // both lines have the look-ahead length
    const float* detectL = inputs[s.detect];
    const float* detectR = inputs[s.detect + 1];

    float envelope = peakEnvelope;
    for (int first = 0; first < numSamples;) {
        const auto nextCell = [length](int cell) { return cell + 1 == length ? 0 : cell + 1; };
        const int readL = nextCell(left.position);
        const int readR = nextCell(right.position);
        const int n = std::min({numSamples - first, length - left.position, length - readL,
                                length - right.position, length - readR});
        float* writtenL = left.buffer.get() + left.position;
        float* writtenR = right.buffer.get() + right.position;
        const float* delayedL = left.buffer.get() + readL;
        const float* delayedR = right.buffer.get() + readR;
        for (int i = 0; i < n; ++i) {
            const int at = first + i;
            const double inL = inputs[0][at];
            const double inR = inputs[1][at];
            const double dL = detectL[at];
            const double dR = detectR[at];
            writtenL[i] = static_cast<float>(inL * s.gIn);
            writtenR[i] = static_cast<float>(inR * s.gIn);
            const double peak = std::max(dspmath::fabs(dL * s.gIn), dspmath::fabs(dR * s.gIn));
            if (peak > envelope) {
                envelope = static_cast<float>(std::min(envelope + s.attackStep, peak));
            } else {
                envelope = static_cast<float>(std::max(envelope - s.releaseStep, peak));
            }
            double gain = s.gOut;
            if (envelope > s.gThreshold) {
                gain = s.gOut * (s.gThreshold + (envelope - s.gThreshold) / s.ratio) / envelope;
            }
            outputs[0][at] = static_cast<float>(static_cast<double>(delayedL[i]) * gain);
            outputs[1][at] = static_cast<float>(static_cast<double>(delayedR[i]) * gain);
        }
        left.position = left.position + n == length ? 0 : left.position + n;
        right.position = right.position + n == length ? 0 : right.position + n;
        first += n;
    }
    peakEnvelope = envelope;
}

void Compressor::runBatch(Compressor* const* devices, float** const* buffers, int count,
                          int numSamples) {
    forEachLaneGroup<kBatchLanes, 1>(count, [&](auto lanes, int first, int n) {
        runGroup<decltype(lanes)::value>(devices + first, buffers + first, buffers + first, n,
                                         numSamples);
    });
}
