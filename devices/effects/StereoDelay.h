#pragma once
// Tempo-synchronised stereo echo: one delay line per channel, band-limiting filters in each echo
// path, feedback with cross-feed between the channels, and a dry/wet mix.
#include <array>
#include <memory>
#include <span>

#include "devices/Device.h"
#include "devices/ParamInfo.h"
#include "devices/dsp/DelayLine.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/effects/EffectKernels.h"

class StereoDelay : public Device {
public:
    enum Param {
        LeftSteps,
        LeftMilliseconds,
        RightSteps,
        RightMilliseconds,
        LowCutFrequency,
        HighCutFrequency,
        Feedback,
        CrossFeed,
        Mix,
        ParamCount
    };

    StereoDelay();

    static std::span<const ParamInfo> params();

    // Sixteenth notes 0..16 and milliseconds 0..200, both rounded halves to even.
    static int stepsFromParam(float x);
    static float stepsParam(int steps);
    static int millisecondsFromParam(float x);
    static float millisecondsParam(int milliseconds);

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override;
    // Runs count delays, each on its own track's four buffers (inputs and outputs the same
    // array), with the same result as running them one after another. Their echo filters step
    // side by side in vector lanes.
    static void runBatch(StereoDelay* const* devices, float** const* buffers, int count,
                         int numSamples);

private:
    static constexpr int kDefaultLeftSteps = 3;
    static constexpr int kDefaultLeftMilliseconds = 0;
    static constexpr int kDefaultRightSteps = 4;
    static constexpr int kDefaultRightMilliseconds = 0;
    static constexpr float kDefaultLowCutFrequency = 20.0f;
    static constexpr float kDefaultHighCutFrequency = 19980.0f;
    static constexpr float kDefaultFeedback = 0.5f;
    static constexpr float kDefaultCrossFeed = 0.0f;
    static constexpr float kDefaultMix = 0.5f;

    // Longest run of frames filtered at once; its filtered echoes are kept on the stack.
    static constexpr int kChunkFrames = 128;

    // Lanes of one batch group: two per device, as many as one effect kernel job takes (the
    // kernels cut them into their instruction set's vectors).
    static constexpr int kBatchLanes = effectkernels::kMaxLanes;

    template <int kLanes>
    static void runGroup(StereoDelay* const* devices, float** const* inputs, float** const* outputs,
                         int count, int numSamples);
    void prepareBlock();
    // Feeds the lines in place and writes the output for frames first..first+n-1, from the
    // filtered echoes of the chunk (per channel); n goes no further than either line's wrap.
    void mixChunk(float** inputs, float** outputs, const float* const* echo, int first, int n);
    // mixChunk's body, and its entry points built for each instruction set.
    void mixChunkBody(float** inputs, float** outputs, const float* const* echo, int first, int n);
    void mixChunkBaseline(float** inputs, float** outputs, const float* const* echo, int first,
                          int n);
    void mixChunkAvx2(float** inputs, float** outputs, const float* const* echo, int first, int n);
    void mixChunkAvx512(float** inputs, float** outputs, const float* const* echo, int first,
                        int n);

    int leftSteps = kDefaultLeftSteps;
    int leftMilliseconds = kDefaultLeftMilliseconds;
    int rightSteps = kDefaultRightSteps;
    int rightMilliseconds = kDefaultRightMilliseconds;
    float lowCutFrequency = kDefaultLowCutFrequency;
    float highCutFrequency = kDefaultHighCutFrequency;
    float feedback = kDefaultFeedback;
    float crossFeed = kDefaultCrossFeed;
    float mix = kDefaultMix;

    // Per channel: 0 left, 1 right.
    std::array<std::unique_ptr<DelayLine>, 2> lines;
    std::array<StateVariableFilter, 2> highpass;
    std::array<StateVariableFilter, 2> lowpass;
};
