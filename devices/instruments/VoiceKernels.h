#pragma once
// The arithmetic of the instruments' voices, in the stages that let it run in vector lanes.
// The control values (envelopes, vibrato phase, noise) come first, from the voice objects; what
// follows has no recursion along time (pitch, sines, oscillator pulses) and runs over a whole
// piece at once, and the recursions (filters, integrators, FM feedback) run last, one voice per
// lane. One source (VoiceKernels.inc) is compiled once per instruction set; every form gives
// the same bits, because each value keeps the order of its arithmetic and the math library's
// scalar and vector functions agree bit for bit.
#include <cstdint>

#include "devices/SimdLevel.h"

namespace voicekernels {

// Longest stretch of frames handled in one pass; a longer piece is cut into several.
inline constexpr int kChunk = 128;
// The widest lane count of any instruction set (AVX-512: eight doubles; Advanced SIMD: two).
inline constexpr int kMaxLanes = 8;

// One subtractive voice's oscillators, noise and filter coefficient over count frames.
struct SubtractiveMixJob {
    static constexpr int kOscillators = 3;
    int count = 0;
    double sampleRate = 0.0;
    // pitchBase[i] = pitch envelope x amount + note; the vibrato's sine and the offset follow.
    const double* pitchBase = nullptr;
    const double* vibratoPhase = nullptr;
    double vibratoAmount = 0.0;
    double pitchOffset = 0.0;
    struct Oscillator {
        bool on = false;  // a muted oscillator is not stepped
        double tune = 0.0;
        float level = 0.0f;
        float shape = 0.0f;
        float width = 0.0f;
        double* phase = nullptr;
        double* integrator = nullptr;
    } oscillators[kOscillators];
    const double* noise = nullptr;  // null: no noise
    float noiseLevel = 0.0f;
    // Cutoff in hertz per frame, and the filter's coefficient cache it is checked against.
    const float* cutoff = nullptr;
    float* cachedFrequency = nullptr;
    double* cachedRate = nullptr;
    float* cachedCoefficient = nullptr;
    float* mix = nullptr;          // out: the filter's input
    float* coefficient = nullptr;  // out: the filter's f per frame
};

// Several subtractive voices' state-variable filters of one type side by side, lane j running
// lanes[j]; the voices may belong to different instruments.
struct FilterLaneJob {
    struct Lane {
        int count = 0;
        float resonance = 0.0f;
        const float* input = nullptr;
        const float* coefficient = nullptr;
        float* output = nullptr;
        float* low = nullptr;
        float* band = nullptr;
        float* lastInput = nullptr;
        float* q = nullptr;
        float* f = nullptr;
    } lanes[kMaxLanes];
    int laneCount = 0;
    int type = 0;  // StateVariableType
};

// Several FM voices side by side: both operators with their feedback, frame by frame. The
// voices may belong to different instruments: each lane carries its instrument's settings.
struct FmLaneJob {
    struct Lane {
        int count = 0;
        const double* modulatorEnvelope = nullptr;
        const double* carrierEnvelope = nullptr;
        const double* vibratoPhase = nullptr;
        double basePitch = 0.0;
        double* modulatorPhase = nullptr;
        double* carrierPhase = nullptr;
        double* modulatorOutput = nullptr;
        double* carrierOutput = nullptr;
        double* output = nullptr;  // out: the carrier per frame
        double modulatorFeedbackGain = 0.0;
        double carrierFeedbackGain = 0.0;
        float depth = 0.0f;
        double modulatorShape = 0.0;
        double carrierShape = 0.0;
        double modulatorRatio = 0.0;
        double carrierRatio = 0.0;
        double vibratoAmount = 0.0;
    } lanes[kMaxLanes];
    int laneCount = 0;
    double sampleRate = 0.0;
};

struct VoiceKernels {
    int lanes = 1;
    void (*subtractiveMix)(const SubtractiveMixJob& job) = nullptr;
    void (*filterLanes)(const FilterLaneJob& job) = nullptr;
    void (*fmLanes)(const FmLaneJob& job) = nullptr;
};

extern const VoiceKernels scalarKernels;
#if defined(__aarch64__)
extern const VoiceKernels neonKernels;
#else
extern const VoiceKernels avx2Kernels;
extern const VoiceKernels avx512Kernels;
#endif

// The kernels of the instruction set chosen at start (SimdLevel).
const VoiceKernels& kernels();
const VoiceKernels& kernelsFor(SimdLevel level);

}  // namespace voicekernels
