#pragma once
// Stereo-linked feed-forward compressor with a 2 ms look-ahead, a linear-ramp peak envelope and
// an optional side-chain: detection listens to channels 2-3 instead of the main pair.
#include <array>
#include <memory>
#include <span>

#include "devices/Device.h"
#include "devices/ParamInfo.h"
#include "devices/dsp/DelayLine.h"

class Compressor : public Device {
public:
    enum Param { SideChain, InputGain, Threshold, Ratio, Attack, Release, OutputGain, ParamCount };

    static constexpr float kLookAheadMilliseconds = 2.0f;
    static constexpr float kGainRange = 12.0f;       // dB either way
    static constexpr float kThresholdRange = 36.0f;  // dB below full scale

    Compressor();

    static std::span<const ParamInfo> params();

    static bool sideChainFromParam(float x);
    static float sideChainParam(bool on);
    static float thresholdFromParam(float x);
    static float thresholdParam(float dB);
    static float ratioFromParam(float x);
    static float ratioParam(float ratio);
    // One fifth of the envelope time: 0.2 .. 1000.2 ms.
    static float attackFromParam(float x);
    static float attackParam(float milliseconds);

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override;
    // Runs count compressors, each on its own track's four buffers (inputs and outputs the same
    // array), with the same result as running them one after another. Their envelopes step
    // side by side in vector lanes.
    static void runBatch(Compressor* const* devices, float** const* buffers, int count,
                         int numSamples);

private:
    static constexpr bool kDefaultSideChain = false;
    static constexpr float kDefaultInputGain = 0.0f;
    static constexpr float kDefaultThreshold = 0.0f;
    static constexpr float kDefaultRatio = 2.0f;
    static constexpr float kDefaultAttack = 1.0f;
    static constexpr float kDefaultRelease = 200.0f;
    static constexpr float kDefaultOutputGain = 0.0f;

    // Lanes of one batch group: one per device.
    static constexpr int kBatchLanes = 8;
    // Frames rendered in one piece; a piece's peaks and envelope are kept on the stack.
    static constexpr int kPieceFrames = 128;

    // Block settings in the form the frame loop uses.
    struct BlockSettings {
        double gIn;
        double gOut;
        double gThreshold;
        double attackStep;
        double releaseStep;
        double ratio;
        int detect;
    };

    template <int kLanes>
    static void runGroup(Compressor* const* devices, float** const* inputs, float** const* outputs,
                         int count, int numSamples);
    BlockSettings prepareBlock();
    // Scales the piece's main pair as the look-ahead lines take it, and takes its detection peaks.
    void detectPiece(const BlockSettings& settings, float** inputs, int first, int n,
                     float (&scaled)[2][kPieceFrames], double* peaks);
    // Feeds the piece's scaled main pair through the look-ahead lines, in place, and applies the
    // gain that follows from the envelope to the delayed signal.
    void applyPiece(const BlockSettings& settings, const float (&scaled)[2][kPieceFrames],
                    const float* envelope, float** outputs, int first, int n);

    bool sideChain = kDefaultSideChain;
    float inputGain = kDefaultInputGain;  // dB
    float threshold = kDefaultThreshold;  // dB
    float ratio = kDefaultRatio;
    float attack = kDefaultAttack;          // ms
    float release = kDefaultRelease;        // ms
    float outputGain = kDefaultOutputGain;  // dB

    // Look-ahead lines, 0 left and 1 right.
    std::array<std::unique_ptr<DelayLine>, 2> lines;
    float peakEnvelope = 0.0f;
};
