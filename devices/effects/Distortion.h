#pragma once
// Waveshaper on the main pair: divide by the clip level, drive, shape, clip to ±1, scale back.
#include <array>
#include <cstdint>
#include <span>

#include "devices/Device.h"
#include "devices/ParamInfo.h"

enum class DistortionMode : std::int32_t { Fold = 0, ScaledClip = 1, Cube = 2 };

class Distortion : public Device {
public:
    enum Param { Drive, Level, FoldAmount, Mix, Mode, ParamCount };

    Distortion() : Device(params()) {}

    static std::span<const ParamInfo> params();

    // round(2x), ties to even: 0 up to 0.25, 1 below 0.75, 2 from 0.75.
    static DistortionMode modeFromParam(float x);
    static float modeParam(DistortionMode mode);

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override;
    // Runs count distortions, each on its own track's four buffers, one after another: a
    // waveshaper has no recursion, and its sample loop is already vectorised along time.
    static void runBatch(Distortion* const* devices, float** const* buffers, int count,
                         int numSamples);

private:
    // run's body, and its entry points built for each instruction set.
    void runBody(float** inputs, float** outputs, int numSamples);
    void runBaseline(float** inputs, float** outputs, int numSamples);
    void runAvx2(float** inputs, float** outputs, int numSamples);
    void runAvx512(float** inputs, float** outputs, int numSamples);

    static constexpr float kDefaultDrive = 0.2f;
    static constexpr float kDefaultLevel = 0.8f;
    static constexpr float kDefaultFoldAmount = 0.0f;
    static constexpr float kDefaultMix = 1.0f;
    static constexpr DistortionMode kDefaultMode = DistortionMode::Fold;

    // Frames shaped in one piece; the piece's input is copied to the stack first, so that the
    // vectorised loop does not have to allow for output overwriting input ahead of it.
    static constexpr int kPieceFrames = 128;

    DistortionMode mode = kDefaultMode;
    float drive = kDefaultDrive;
    float level = kDefaultLevel;
    float foldAmount = kDefaultFoldAmount;
    float mix = kDefaultMix;
};
