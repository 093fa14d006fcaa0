// The voice kernels, written once over a lane type of SONGSYNTH_KERNEL_LANES doubles and
// compiled once per instruction set (VoiceKernels*.cpp), each copy in a namespace of its own so
// that no inline function is shared between copies built for different instruction sets.
// Every expression keeps the order and the precision of the voice's scalar arithmetic: lanes only
// run independent values side by side.
#ifndef SONGSYNTH_KERNEL_NAMESPACE
#error "define SONGSYNTH_KERNEL_NAMESPACE and SONGSYNTH_KERNEL_LANES before including"
#endif
#include <math.h>
#ifndef FP_FAST_FMA
#define FP_FAST_FMA  // declares SLEEF's FMA family; the CPU is checked at start (SimdLevel)
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#else
#include <immintrin.h>
#endif
#include <sleef.h>

#include <cstdint>
#include <cstring>

#include "devices/dsp/DspMath.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/instruments/VoiceKernels.h"

namespace voicekernels::SONGSYNTH_KERNEL_NAMESPACE {
namespace {

// Lanes per vector, in doubles. Counts of 8, 4 and, on aarch64, 2 have vector math below; the
// remaining branch computes lane 0 only, so it is right just for a count of 1.
constexpr int N = SONGSYNTH_KERNEL_LANES;
typedef double VD __attribute__((vector_size(8 * N)));
typedef float VF __attribute__((vector_size(4 * N)));
// The type a comparison of two VDs yields: -1 (all bits set) where true, 0 where false, so masks
// combine with & and |.
typedef std::int64_t VI __attribute__((vector_size(8 * N)));

// The constants of the voices, each in the precision the voice code gives it.
constexpr double kPi = static_cast<double>(dspmath::kPiF);
// One twelfth: semitones to octaves. Pitch 81 gives (81 - 69) / 12 = 1 octave, so 880 Hz.
constexpr double kSemitone = 0.08333333333333333;
// Share of the integrator kept each frame. It bounds a constant offset c in the pulses at about c
// / (1 - 0.998) = 500c instead of letting it grow without end.
constexpr double kLeak = static_cast<double>(0.998f);
constexpr double kSawSlope = static_cast<double>(0.498f);
constexpr double kSincGuard = static_cast<double>(1e-7f);
constexpr double kFilterPi = dspmath::kPi;
constexpr double kFilterGuard = static_cast<double>(1e-20f);
constexpr double kTiny = static_cast<double>(1e-24f);
constexpr double kOperatorScale = 13.25;
constexpr double kFifthGain = static_cast<double>(0.2f);
constexpr double kThirdGain = 0.3333333333333333;

inline VD splat(double x) { return VD{} + x; }
// memcpy lets p have any alignment, but N whole doubles must be readable there even when fewer
// frames are in use.
inline VD load(const double* p) {
    VD v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, VD v) { std::memcpy(p, &v, sizeof v); }
inline VD loadFloat(const float* p) {
    VF v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, VD);
}
// Narrows each lane to float, rounding it, and writes N floats, so the target needs room for a
// whole vector.
inline void storeFloat(float* p, VD v) {
    const VF f = __builtin_convertvector(v, VF);
    std::memcpy(p, &f, sizeof f);
}
// Rounds every lane to float and back: a value the scalar code stores in a float.
inline VD toFloat(VD v) { return __builtin_convertvector(__builtin_convertvector(v, VF), VD); }
// Both sides are already computed for every lane; a NaN in the side not chosen is simply dropped.
inline VD select(VI mask, VD yes, VD no) { return mask ? yes : no; }

// The finz functions are SLEEF's reproducible FMA variants. Another variant may round differently
// and break the bit match between instruction sets. memcpy moves the lanes between VD and the
// intrinsic type.
inline VD vsin(VD x) {
#if SONGSYNTH_KERNEL_LANES == 8
    __m512d m;
    std::memcpy(&m, &x, sizeof m);
    m = Sleef_finz_sind8_u10avx512f(m);
    std::memcpy(&x, &m, sizeof m);
    return x;
#elif SONGSYNTH_KERNEL_LANES == 4
    __m256d m;
    std::memcpy(&m, &x, sizeof m);
    m = Sleef_finz_sind4_u10avx2(m);
    std::memcpy(&x, &m, sizeof m);
    return x;
#elif SONGSYNTH_KERNEL_LANES == 2 && defined(__aarch64__)
    float64x2_t m;
    std::memcpy(&m, &x, sizeof m);
    m = Sleef_finz_sind2_u10advsimd(m);
    std::memcpy(&x, &m, sizeof m);
    return x;
#else
    x[0] = dspmath::sin(x[0]);
    return x;
#endif
}

inline VD vexp2(VD x) {
#if SONGSYNTH_KERNEL_LANES == 8
    __m512d m;
    std::memcpy(&m, &x, sizeof m);
    m = Sleef_finz_exp2d8_u10avx512f(m);
    std::memcpy(&x, &m, sizeof m);
    return x;
#elif SONGSYNTH_KERNEL_LANES == 4
    __m256d m;
    std::memcpy(&m, &x, sizeof m);
    m = Sleef_finz_exp2d4_u10avx2(m);
    std::memcpy(&x, &m, sizeof m);
    return x;
#elif SONGSYNTH_KERNEL_LANES == 2 && defined(__aarch64__)
    float64x2_t m;
    std::memcpy(&m, &x, sizeof m);
    m = Sleef_finz_exp2d2_u10advsimd(m);
    std::memcpy(&x, &m, sizeof m);
    return x;
#else
    x[0] = dspmath::exp2(x[0]);
    return x;
#endif
}

// fmod(x, y) for the oscillator's phase: exact shortcuts for a value already within one period
// or one period above it (x - y is exact there), the library for anything else.
inline double reduce(double x, double y) {
    // The sign of x is kept, as fmod does: with y = 100, -30 stays -30 and 100.5 becomes 0.5.
    if (x > -y && x < y) return x;
    if (x >= y && x < 2.0 * y) return x - y;
    return ::fmod(x, y);
}

// Lane form of reduce(); it must take the same shortcuts, or the lanes and the scalar phase loop
// would disagree.
inline VD vreduce(VD x, VD y) {
    const VI inside = (x > -y) & (x < y);
    const VI above = (x >= y) & (x < 2.0 * y);
    VD r = select(inside, x, x - y);
    const VI handled = inside | above;
    // Lanes that fit neither shortcut, NaN included, hold a meaningless x - y here and are redone
    // one by one.
    for (int j = 0; j < N; ++j)
        if (!handled[j]) r[j] = ::fmod(x[j], y[j]);
    return r;
}

// sin(pi d) / (pi d), the band-limited pulse at d samples from its centre. Near d = 0 the quotient
// would be 0 / 0, so those lanes take the limit 1.
inline VD vsinc(VD d) {
    const VI outside = (d > kSincGuard) | (d < -kSincGuard);
    const VD x = kPi * d;
    return select(outside, vsin(x) / x, splat(1.0));
}

// Added to sin(x), these give the first three terms of a square wave's series: sin(x) + sin(3x)/3
// + sin(5x)/5.
inline VD oddPartials(VD x) { return vsin(5.0 * x) * kFifthGain + vsin(3.0 * x) * kThirdGain; }

// Rounds n up to whole vectors; the arrays of a job are kChunk long, a multiple of every N.
inline int whole(int n) { return (n + N - 1) / N * N; }

// Works in stages over the chunk: whatever is independent per frame runs in vectors, while phase
// and integrator, which need the previous frame, run in scalar loops between them. job.count must
// not exceed kChunk, the size of the scratch arrays.
void subtractiveMix(const SubtractiveMixJob& job) {
    const int n = job.count;
    // With n = 100 and N = 8 this is 104: the vector loops also read and compute 4 spare frames,
    // which the scalar loops leave out.
    const int end = whole(n);
    alignas(64) double pitch[kChunk];
    alignas(64) double half[kChunk];
    alignas(64) double period[kChunk];
    alignas(64) double before[kChunk];
    alignas(64) double after[kChunk];
    alignas(64) double pulse[kChunk];
    alignas(64) double pulseB[kChunk];
    alignas(64) double mix[kChunk];

    for (int i = 0; i < end; i += N) {
        const VD vibrato = vsin(load(job.vibratoPhase + i)) * job.vibratoAmount;
        store(pitch + i, (load(job.pitchBase + i) + vibrato) + job.pitchOffset);
        store(mix + i, splat(0.0));
    }
    const double halfRate = job.sampleRate * 0.5;
    for (const SubtractiveMixJob::Oscillator& oscillator : job.oscillators) {
        // Skipping also leaves phase and integrator untouched, so the oscillator resumes from them
        // when it is switched on again.
        if (!oscillator.on) continue;
        const double a = oscillator.shape;
        const double width = oscillator.width;
        const double level = oscillator.level;
        // Half a period in samples: at 48000 Hz and pitch 69, 24000 / 440 = 54.5, so the period is
        // 109.1. Both vary per frame with the pitch.
        for (int i = 0; i < end; i += N) {
            const VD p = load(pitch + i) + oscillator.tune;
            const VD frequency = 440.0 * vexp2((p - 69.0) * kSemitone);
            const VD h = halfRate / frequency;
            store(half + i, h);
            store(period + i, h * 2.0);
        }
        // Each phase depends on the one before, so this loop cannot be spread over lanes. Both
        // values are kept because the two pulses below are placed from different ones: the first
        // from the advanced phase, the second from the phase before it.
        double phase = *oscillator.phase;
        for (int i = 0; i < n; ++i) {
            before[i] = phase;
            phase = reduce(phase + 1.0, period[i]);
            after[i] = phase;
        }
        // The spare frames of the last vector get defined phases; their results are never used.
        for (int i = n; i < end; ++i) before[i] = after[i] = 0.0;
        *oscillator.phase = phase;
        // Each pulse peaks where its phase crosses half a period. With a period of 100, h = 50,
        // width = 0.5 and before = 20, after is 21: d1 = 21 - 50 = -29 and d2 = (50 + 20) - 50 =
        // 20.
        for (int i = 0; i < end; i += N) {
            const VD h = load(half + i);
            const VD per = load(period + i);
            // Summed over a period of 2h samples this is -0.996, which nearly cancels the unit
            // area of the first pulse. Integrated, pulse and slope make a sawtooth; at shape 1 the
            // slope is gone and the second pulse does the cancelling.
            const VD slope = -kSawSlope / h;
            const VD d2 = vreduce(width * per + load(before + i), per) - h;
            const VD d1 = load(after + i) - h;
            store(pulse + i, vsinc(d1) + (1.0 - a) * slope);
            store(pulseB + i, a * vsinc(d2));
        }
        double integrator = *oscillator.integrator;
        for (int i = 0; i < n; ++i) {
            // pulseB stays in an array of its own so that it is subtracted last. Folding it into
            // pulse beforehand would round differently and change the output bits.
            integrator = pulse[i] + kLeak * integrator - pulseB[i];
            pulse[i] = integrator;
        }
        *oscillator.integrator = integrator;
        // The sum is rounded to float after each oscillator, so their order and this rounding are
        // part of the result.
        for (int i = 0; i < end; i += N)
            store(mix + i, toFloat(load(mix + i) + load(pulse + i) * level));
    }
    if (job.noise != nullptr) {
        const double noiseLevel = job.noiseLevel;
        for (int i = 0; i < end; i += N)
            store(mix + i, toFloat(load(mix + i) + load(job.noise + i) * noiseLevel));
    }
    // The values were already rounded to float, so this cast loses nothing.
    for (int i = 0; i < n; ++i) job.mix[i] = static_cast<float>(mix[i]);

    // The coefficient depends only on the cutoff and the sample rate.
    bool unchanged = job.sampleRate == *job.cachedRate;
    // One frame that differs from the cached cutoff is enough to recompute the whole chunk.
    for (int i = 0; i < n && unchanged; ++i) unchanged = job.cutoff[i] == *job.cachedFrequency;
    if (unchanged) {
        for (int i = 0; i < n; ++i) job.coefficient[i] = *job.cachedCoefficient;
        return;
    }
    // f = 1.5 sin(pi cutoff / (2 sampleRate)): 12000 Hz at 48000 Hz gives 1.5 sin(pi / 8) = 0.574.
    // Whole vectors are read and written, so cutoff and coefficient need room up to end, not just
    // n.
    for (int i = 0; i < end; i += N) {
        const VD frequency = loadFloat(job.cutoff + i);
        storeFloat(job.coefficient + i, 1.5 * vsin(frequency * kFilterPi * 0.5 / job.sampleRate));
    }
    // An empty chunk has no last frame to cache. Otherwise the last one is kept, ready for a
    // following chunk that holds that cutoff.
    if (n > 0) {
        *job.cachedFrequency = job.cutoff[n - 1];
        *job.cachedRate = job.sampleRate;
        *job.cachedCoefficient = job.coefficient[n - 1];
    }
}

// The filter feeds back from frame to frame, so the lanes are voices, not frames. Inputs are
// interleaved first: frame i of lane j sits at i * N + j, so with N = 4 frame 2 of lane 1 is
// element 9.
void filterLanes(const FilterLaneJob& job) {
    alignas(64) double inputs[kChunk * N];
    alignas(64) double coefficients[kChunk * N];
    alignas(64) double outputs[kChunk * N];
    VD low{}, band{}, last{};
    VD counts{};
    int longest = 0;
    for (int j = 0; j < N; ++j) {
        const FilterLaneJob::Lane& lane = job.lanes[j];
        // Lanes past laneCount count as empty: their pointers are not followed and they never run.
        const int count = j < job.laneCount ? lane.count : 0;
        counts[j] = count;
        if (count > longest) longest = count;
        if (j < job.laneCount) {
            low[j] = *lane.low;
            band[j] = *lane.band;
            last[j] = *lane.lastInput;
        }
        for (int i = 0; i < count; ++i) {
            inputs[i * N + j] = lane.input[i];
            coefficients[i * N + j] = lane.coefficient[i];
        }
        // Shorter and empty lanes are padded with zeros, since the loop below loads all N lanes up
        // to the longest count.
        for (int i = count; i < kChunk; ++i) inputs[i * N + j] = coefficients[i * N + j] = 0.0;
    }
    const double q = job.resonance;
    const auto type = static_cast<StateVariableType>(job.type);
    // One filter step. The order matters: high uses the low just updated, and band uses that high.
    // Low and band are rounded to float as stored state, while high stays in double.
    auto step = [&](VD s, VD f, VD& l, VD& b) {
        l = toFloat(l + f * b + kFilterGuard);
        const VD high = q * (s - b) - l + kFilterGuard;
        b = toFloat(b + f * high + kFilterGuard);
        switch (type) {
            case StateVariableType::Highpass:
                return high;
            case StateVariableType::Bandpass:
                return b;
            case StateVariableType::Notch:
                return high + l;
            default:
                return l;
        }
    };
    // Runs two steps per frame, first on the midpoint between the previous input and this one,
    // then on the input itself, and averages them. After 0, an input of 1 is stepped as 0.5 and
    // then 1.
    for (int i = 0; i < longest; ++i) {
        const VD x = load(inputs + i * N);
        const VD f = load(coefficients + i * N);
        VD l = low, b = band;
        const VD midpoint = toFloat((last + x) * 0.5);
        const VD o1 = toFloat(step(midpoint, f, l, b));
        const VD o2 = step(x, f, l, b);
        store(outputs + i * N, toFloat((o2 + o1) * 0.5 + kFilterGuard));
        // Freezes lanes whose voice has ended: a lane with count 40 runs for i = 0 to 39 and keeps
        // its state from i = 40 on, while longer lanes continue.
        const VI running = counts > static_cast<double>(i);
        low = select(running, l, low);
        band = select(running, b, band);
        last = select(running, x, last);
    }
    for (int j = 0; j < job.laneCount; ++j) {
        const FilterLaneJob::Lane& lane = job.lanes[j];
        for (int i = 0; i < lane.count; ++i)
            lane.output[i] = static_cast<float>(outputs[i * N + j]);
        *lane.low = static_cast<float>(low[j]);
        *lane.band = static_cast<float>(band[j]);
        *lane.lastInput = static_cast<float>(last[j]);
        *lane.q = job.resonance;
        // An empty lane has no last coefficient, so its f stays as it was.
        if (lane.count > 0) *lane.f = lane.coefficient[lane.count - 1];
    }
}

// Each frame computes the modulator first and feeds its new output into the carrier's angle; the
// feedback terms use both operators' outputs from the previous frame. That recursion is why
// voices, not frames, fill the lanes.
void fmLanes(const FmLaneJob& job) {
    alignas(64) double modulatorEnvelope[kChunk * N];
    alignas(64) double carrierEnvelope[kChunk * N];
    alignas(64) double vibrato[kChunk * N];
    alignas(64) double outputs[kChunk * N];
    VD modulatorPhase{}, carrierPhase{}, modulatorOutput{}, carrierOutput{}, basePitch{};
    VD counts{};
    int longest = 0;
    for (int j = 0; j < N; ++j) {
        const FmLaneJob::Lane& lane = job.lanes[j];
        const int count = j < job.laneCount ? lane.count : 0;
        counts[j] = count;
        if (count > longest) longest = count;
        if (j < job.laneCount) {
            modulatorPhase[j] = *lane.modulatorPhase;
            carrierPhase[j] = *lane.carrierPhase;
            modulatorOutput[j] = *lane.modulatorOutput;
            carrierOutput[j] = *lane.carrierOutput;
            basePitch[j] = lane.basePitch;
        }
        for (int i = 0; i < count; ++i) {
            modulatorEnvelope[i * N + j] = lane.modulatorEnvelope[i];
            carrierEnvelope[i * N + j] = lane.carrierEnvelope[i];
            vibrato[i * N + j] = lane.vibratoPhase[i];
        }
        // Zero padding again, so that ended and empty lanes load defined values.
        for (int i = count; i < kChunk; ++i)
            modulatorEnvelope[i * N + j] = carrierEnvelope[i * N + j] = vibrato[i * N + j] = 0.0;
    }
    const double sampleRate = job.sampleRate;
    const double depth = job.depth;
    // A shape of zero adds a signed zero before the tiny constant: the partials change nothing.
    const bool modulatorPartials = job.modulatorShape != 0.0;
    const bool carrierPartials = job.carrierShape != 0.0;
    for (int i = 0; i < longest; ++i) {
        const VI running = counts > static_cast<double>(i);
        // The phase adds up hertz per frame, so dividing by the sample rate gives cycles: 48000
        // frames of 440 Hz at 48000 Hz make 440 cycles.
        const VD modulatorAngle = modulatorPhase / sampleRate * 2.0 * kPi +
                                  (modulatorOutput * job.modulatorFeedbackGain + kTiny);
        VD modulatorWave = vsin(modulatorAngle);
        if (modulatorPartials)
            modulatorWave = oddPartials(modulatorAngle) * job.modulatorShape + modulatorWave;
        // The modulator's stored output already contains kOperatorScale.
        const VD newModulatorOutput =
            load(modulatorEnvelope + i * N) * (modulatorWave + kTiny) * kOperatorScale;
        // The carrier's stored output lacks kOperatorScale, so its feedback term applies it here.
        const VD carrierAngle = (kOperatorScale * carrierOutput * job.carrierFeedbackGain + kTiny) +
                                carrierPhase / sampleRate * 2.0 * kPi + depth * newModulatorOutput;
        VD carrierWave = vsin(carrierAngle);
        if (carrierPartials)
            carrierWave = oddPartials(carrierAngle) * job.carrierShape + carrierWave;
        const VD newCarrierOutput = load(carrierEnvelope + i * N) * (carrierWave + kTiny);
        store(outputs + i * N, newCarrierOutput);
        // The pitch is worked out after the output and only moves the phases, so it takes effect
        // from the next frame.
        const VD frequency =
            440.0 *
            vexp2((basePitch + vsin(load(vibrato + i * N)) * job.vibratoAmount - 69.0) * kSemitone);
        // Ended lanes hold outputs and phases at their last sounding frame, which is what gets
        // written back to the voice.
        modulatorOutput = select(running, newModulatorOutput, modulatorOutput);
        carrierOutput = select(running, newCarrierOutput, carrierOutput);
        modulatorPhase =
            select(running, modulatorPhase + frequency * job.modulatorRatio, modulatorPhase);
        carrierPhase = select(running, carrierPhase + frequency * job.carrierRatio, carrierPhase);
    }
    for (int j = 0; j < job.laneCount; ++j) {
        const FmLaneJob::Lane& lane = job.lanes[j];
        // Only the lane's own count of frames is copied; what it computed past its end is dropped.
        for (int i = 0; i < lane.count; ++i) lane.output[i] = outputs[i * N + j];
        *lane.modulatorPhase = modulatorPhase[j];
        *lane.carrierPhase = carrierPhase[j];
        *lane.modulatorOutput = modulatorOutput[j];
        *lane.carrierOutput = carrierOutput[j];
    }
}

}  // namespace

// Positional, so the order must follow the fields of VoiceKernels.
constexpr VoiceKernels table = {N, &subtractiveMix, &filterLanes, &fmLanes};

}  // namespace voicekernels::SONGSYNTH_KERNEL_NAMESPACE
