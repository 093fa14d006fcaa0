/*
 * Shapes channels 0 and 1 sample by sample, with no memory from one sample to the next. run picks
 * the build of runBody for the instruction set in use. runBody turns the parameters into one
 * ShapeSettings and one Shape for the whole block, and shapeChannel then feeds each channel
 * through shapeRun in short pieces. Channels 2 and 3 are neither read nor written.
 */
#include "devices/effects/Distortion.h"

#include <algorithm>

#include "devices/ParamRows.h"
#include "devices/SimdTargets.h"
#include "devices/dsp/DspMath.h"

namespace {

constexpr float kDriveKnee = 0.2f;

}  // namespace

std::span<const ParamInfo> Distortion::params() {
    // The rows stand in the order of Param, and static storage keeps the returned span valid after
    // the call.
    static const std::array<ParamInfo, ParamCount> table = {{
        ParamRows::plain<&Distortion::drive>("drive", kDefaultDrive),
        ParamRows::plain<&Distortion::level>("level", kDefaultLevel),
        ParamRows::plain<&Distortion::foldAmount>("foldAmount", kDefaultFoldAmount),
        ParamRows::plain<&Distortion::mix>("mix", kDefaultMix),
        ParamRows::physical<&Distortion::mode, &modeFromParam, &modeParam>("mode", "mode",
                                                                           kDefaultMode),
    }};
    return table;
}

DistortionMode Distortion::modeFromParam(float x) {
    // Nothing is clamped here: x 1.5 gives the value 3, which no enumerator has and which
    // runBody's switch leaves at Pass.
    return static_cast<DistortionMode>(dspmath::roundToInt(2.0 * x));
}

float Distortion::modeParam(DistortionMode mode) {
    return static_cast<float>(static_cast<std::int32_t>(mode) * 0.5);
}

namespace {

// The shape applied after the drive; Pass covers a fold of nothing and modes outside the table.
enum class Shape { Pass, Fold, ScaledClip, Cube };

struct ShapeSettings {
    float driveGain;
    double level;
    double wet;
    double dry;
    double fold;
};

template <Shape kShape>
SONGSYNTH_SIMD_BODY void shapeRun(const float* in, float* out, int n, const ShapeSettings& s) {
    for (int i = 0; i < n; ++i) {
        const double x = in[i] / s.level;
        double v = s.driveGain * x;
        // Both sides and both tests are computed for every sample, so that the choice is a
        // select the vectoriser can take.
        if constexpr (kShape == Shape::Fold) {
            // The part beyond ±1 is reflected inward, scaled by fold: with fold 0.5, v 1.5 gives
            // 0.5 * (1 - 1.5) + 1 = 0.75. A large overshoot can cross to the other side, as v 4
            // with fold 1 gives -2, which the clip below catches.
            const double foldedLow = s.fold * (-1.0 - v) - 1.0;
            const double foldedHigh = s.fold * (1.0 - v) + 1.0;
            const bool below = v < -1.0;
            const bool above = v > 1.0;
            v = below ? foldedLow : (above ? foldedHigh : v);
        } else if constexpr (kShape == Shape::ScaledClip) {
            // The slope of pi / 2 makes the clip start at |v| = 2 / pi, about 0.64, instead of 1.
            v = v * static_cast<double>(dspmath::kPiF) * 0.5;
        } else if constexpr (kShape == Shape::Cube) {
            v = v * v * v;
        }
        const bool below = v < -1.0;
        const bool above = v > 1.0;
        const double y = below ? -1.0 : (above ? 1.0 : v);
        out[i] = static_cast<float>(s.wet * (y * s.level) + x * s.dry);
    }
}

template <Shape kShape>
SONGSYNTH_SIMD_BODY void shapeChannel(const float* in, float* out, int numSamples,
                                      const ShapeSettings& s, float* piece, int pieceFrames) {
    for (int first = 0; first < numSamples; first += pieceFrames) {
        const int n = std::min(pieceFrames, numSamples - first);
        // in and out may be the same run: the piece is read in full before shapeRun overwrites it,
        // and later pieces are still untouched.
        std::copy_n(in + first, n, piece);
        shapeRun<kShape>(piece, out + first, n, s);
    }
}

}  // namespace

SONGSYNTH_SIMD_BODY void Distortion::runBody(float** inputs, float** outputs, int numSamples) {
    // The level divides the input, so a level of 0 would turn every sample into an infinity or a
    // NaN that the rest of the chain carries forever. A clip level of 0 leaves nothing: silence.
    if (level == 0.0f) {
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < numSamples; ++i) outputs[c][i] = 0.0f;
        }
        return;
    }

    const double d = drive;
    double gain;
    // The gain rises in a straight line from 0.8 at drive 0 to 1 at the knee, then as a square:
    // drive 1 gives t = 4 and a gain of 81. Both sides meet at 1, so the gain does not jump.
    if (d < kDriveKnee) {
        gain = 1.0 - (kDriveKnee - d);
    } else {
        const double t = 5.0 * (d - kDriveKnee);
        gain = 1.0 + 5.0 * (t * t);
    }
    const double wet = mix;
    const ShapeSettings settings{static_cast<float>(gain), level, wet, 1.0 - wet, foldAmount};

    Shape shape = Shape::Pass;
    switch (mode) {
        case DistortionMode::Fold:
            // With a fold of 0 the folded values would be exactly ±1, which the final clip gives
            // anyway.
            if (settings.fold > 0.0) shape = Shape::Fold;
            break;
        case DistortionMode::ScaledClip:
            shape = Shape::ScaledClip;
            break;
        case DistortionMode::Cube:
            shape = Shape::Cube;
            break;
        default:
            break;
    }
    float piece[kPieceFrames];
    for (int c = 0; c < 2; ++c) {
        // The shape is chosen outside the sample loop, so each loop is compiled for one shape and
        // has no mode to test.
        switch (shape) {
            case Shape::Fold:
                shapeChannel<Shape::Fold>(inputs[c], outputs[c], numSamples, settings, piece,
                                          kPieceFrames);
                break;
            case Shape::ScaledClip:
                shapeChannel<Shape::ScaledClip>(inputs[c], outputs[c], numSamples, settings, piece,
                                                kPieceFrames);
                break;
            case Shape::Cube:
                shapeChannel<Shape::Cube>(inputs[c], outputs[c], numSamples, settings, piece,
                                          kPieceFrames);
                break;
            case Shape::Pass:
                shapeChannel<Shape::Pass>(inputs[c], outputs[c], numSamples, settings, piece,
                                          kPieceFrames);
                break;
        }
    }
}

void Distortion::runBaseline(float** inputs, float** outputs, int numSamples) {
    runBody(inputs, outputs, numSamples);
}

SONGSYNTH_AVX2 void Distortion::runAvx2(float** inputs, float** outputs, int numSamples) {
    runBody(inputs, outputs, numSamples);
}

SONGSYNTH_AVX512 void Distortion::runAvx512(float** inputs, float** outputs, int numSamples) {
    runBody(inputs, outputs, numSamples);
}

void Distortion::run(double, float** inputs, float** outputs, int numSamples) {
    bySimdLevel([&] { runBaseline(inputs, outputs, numSamples); },
                [&] { runAvx2(inputs, outputs, numSamples); },
                [&] { runAvx512(inputs, outputs, numSamples); });
}

void Distortion::runBatch(Distortion* const* devices, float** const* buffers, int count,
                          int numSamples) {
    // run ignores the song position, so 0.0 will do.
    for (int m = 0; m < count; ++m) devices[m]->run(0.0, buffers[m], buffers[m], numSamples);
}
