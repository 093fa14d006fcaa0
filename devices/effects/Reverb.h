#pragma once
// Stereo reverberator: eight delay lines coupled in four feedback pairs, each pair joining a line
// fed by the right input with one fed by the left, so the reverberation alternates between the
// channels. The input is band-limited before it enters the lines.
#include <array>
#include <memory>
#include <span>

#include "devices/Device.h"
#include "devices/ParamInfo.h"
#include "devices/dsp/DelayLine.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/effects/EffectKernels.h"

class Reverb : public Device {
public:
    enum Param { Size, Feedback, LowCutFrequency, HighCutFrequency, Mix, ParamCount };

    static constexpr int kLineCount = 8;
    static constexpr int kSizeCount = 3;
    // Lines 0-3 carry the right input, lines 4-7 the left; line k is paired with line 7 - k.
    static constexpr std::array<int, kLineCount> reverbLineMilliseconds = {7, 21, 17, 13,
                                                                           3, 11, 23, 31};
    static constexpr std::array<int, kSizeCount> kSizeFactors = {1, 5, 10};

    Reverb();

    static std::span<const ParamInfo> params();

    // round(2x), ties to even, kept within 0..2.
    static int sizeFromParam(float x);
    static float sizeParam(int size);
    // 0.5 .. 1.
    static float feedbackFromParam(float x);
    static float feedbackParam(float feedback);

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override;
    // Runs count reverbs, each on its own track's four buffers (inputs and outputs the same
    // array), with the same result as running them one after another. Their filters step
    // side by side in vector lanes.
    static void runBatch(Reverb* const* devices, float** const* buffers, int count, int numSamples);

private:
    static constexpr int kDefaultSize = 1;
    static constexpr float kDefaultFeedback = 0.88f;
    static constexpr float kDefaultLowCutFrequency = 200.0f;
    static constexpr float kDefaultHighCutFrequency = 8000.0f;
    static constexpr float kDefaultMix = 0.27f;

    // Frames rendered in one piece; the filtered input of a piece is kept on the stack.
    static constexpr int kPieceFrames = 128;

    // Lanes of one batch group: two per device, as many as one effect kernel job takes (the
    // kernels cut them into their instruction set's vectors).
    static constexpr int kBatchLanes = effectkernels::kMaxLanes;

    template <int kLanes>
    static void runGroup(Reverb* const* devices, float** const* inputs, float** const* outputs,
                         int count, int numSamples);
    void prepareBlock();
    // The delay network over one piece: dry[c] and filtered[c] per channel, n <= kPieceFrames.
    void runLines(const float* const* dry, const float* const* filtered, float** outputs, int first,
                  int n);
    // runLines' body, and its entry points built for each instruction set.
    void runLinesBody(const float* const* dry, const float* const* filtered, float** outputs,
                      int first, int n);
    void runLinesBaseline(const float* const* dry, const float* const* filtered, float** outputs,
                          int first, int n);
    void runLinesAvx2(const float* const* dry, const float* const* filtered, float** outputs,
                      int first, int n);
    void runLinesAvx512(const float* const* dry, const float* const* filtered, float** outputs,
                        int first, int n);

    int size = kDefaultSize;
    float lowCutFrequency = kDefaultLowCutFrequency;
    float highCutFrequency = kDefaultHighCutFrequency;
    float feedback = kDefaultFeedback;
    float mix = kDefaultMix;

    std::array<std::unique_ptr<DelayLine>, kLineCount> lines;
    // Per channel: 0 left, 1 right.
    std::array<StateVariableFilter, 2> highpass;
    std::array<StateVariableFilter, 2> lowpass;
};
