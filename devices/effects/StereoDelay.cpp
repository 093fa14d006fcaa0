/*
 * Echoes two channels through a pair of delay lines, filtering what the lines give back and
 * feeding it into them again. The single-device and the batch entry both go through runGroup,
 * which sets line lengths and cutoffs, loads the filters into lanes, then works in chunks. In a
 * chunk the delayed samples are read in place and filtered, and mixChunk then overwrites those
 * cells with input plus feedback, writes the dry/wet output and moves the positions on. Filter
 * state returns to the devices after the last chunk, so it carries over between blocks.
 */
#include "devices/effects/StereoDelay.h"

#include <algorithm>

#include "devices/DspContext.h"
#include "devices/ParamRows.h"
#include "devices/SimdTargets.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"
#include "devices/dsp/LaneGroups.h"
#include "devices/effects/EffectKernels.h"

namespace {

using dspsteps::kDenormalGuard;
constexpr int kMaximumSteps = 16;
constexpr int kMaximumMilliseconds = 200;
// Each factor is the reciprocal of a maximum above and has to change with it, or a value converted
// to a parameter and back would no longer return to itself.
constexpr float kStepsToParam = 0.0625f;        // 1 / 16
constexpr float kMillisecondsToParam = 0.005f;  // 1 / 200

}  // namespace

// The filter types are set once here; prepareBlock later touches only their frequencies. Passing
// params() to the base before the members exist works because it is static and uses no member.
StereoDelay::StereoDelay() : Device(params()) {
    for (int c = 0; c < 2; ++c) {
        lines[c] = std::make_unique<DelayLine>();
        highpass[c].type = StateVariableType::Highpass;
        lowpass[c].type = StateVariableType::Lowpass;
    }
}

// The rows stand in the order of the Param enumerators. The table is a function-local static, so
// the returned span stays valid for later callers.
std::span<const ParamInfo> StereoDelay::params() {
    static const std::array<ParamInfo, ParamCount> table = {{
        ParamRows::physical<&StereoDelay::leftSteps, &stepsFromParam, &stepsParam>(
            "leftSteps", "steps", kDefaultLeftSteps),
        ParamRows::physical<&StereoDelay::leftMilliseconds, &millisecondsFromParam,
                            &millisecondsParam>("leftMilliseconds", "ms", kDefaultLeftMilliseconds),
        ParamRows::physical<&StereoDelay::rightSteps, &stepsFromParam, &stepsParam>(
            "rightSteps", "steps", kDefaultRightSteps),
        ParamRows::physical<&StereoDelay::rightMilliseconds, &millisecondsFromParam,
                            &millisecondsParam>("rightMilliseconds", "ms",
                                                kDefaultRightMilliseconds),
        ParamRows::frequency<&StereoDelay::lowCutFrequency>("lowCutFrequency",
                                                            kDefaultLowCutFrequency),
        ParamRows::frequency<&StereoDelay::highCutFrequency>("highCutFrequency",
                                                             kDefaultHighCutFrequency),
        ParamRows::plain<&StereoDelay::feedback>("feedback", kDefaultFeedback),
        ParamRows::plain<&StereoDelay::crossFeed>("crossFeed", kDefaultCrossFeed),
        ParamRows::plain<&StereoDelay::mix>("mix", kDefaultMix),
    }};
    return table;
}

// The product is formed in double, where it is exact, so a tie is a real tie: 0.1875 gives 3
// steps, and 0.03125 gives 0.5, which rounds to the even 0.
int StereoDelay::stepsFromParam(float x) {
    return dspmath::roundToInt(kMaximumSteps * static_cast<double>(x));
}

float StereoDelay::stepsParam(int steps) {
    return static_cast<float>(steps * static_cast<double>(kStepsToParam));
}

int StereoDelay::millisecondsFromParam(float x) {
    return dspmath::roundToInt(kMaximumMilliseconds * static_cast<double>(x));
}

// Inverse of millisecondsFromParam for whole values: 50 gives about 0.25, and the small error of
// the float factor disappears when 200 times that is rounded back to 50.
float StereoDelay::millisecondsParam(int milliseconds) {
    return static_cast<float>(milliseconds * static_cast<double>(kMillisecondsToParam));
}

void StereoDelay::prepareBlock() {
    // A step is a sixteenth note: a quarter of a beat.
    const double stepMilliseconds = 120.0 / DspContext::current().tempo * 0.125 * 1000.0;
    // Steps and milliseconds add up. At tempo 120 a step lasts 125 ms, so the default 3 steps give
    // 375 ms on the left and 4 steps give 500 ms on the right. Lengths are renewed each block, so
    // they follow tempo changes.
    lines[0]->setLength(static_cast<float>(leftSteps * stepMilliseconds + leftMilliseconds));
    lines[1]->setLength(static_cast<float>(rightSteps * stepMilliseconds + rightMilliseconds));
    for (int c = 0; c < 2; ++c) {
        highpass[c].frequency = lowCutFrequency;
        lowpass[c].frequency = highCutFrequency;
    }
}

// A line is read before it is written and delays by its full length, so a frame writes the cell
// it has just read. The lines take the chunk's mix in place, in the cells its echoes came from.
SONGSYNTH_SIMD_BODY void StereoDelay::mixChunkBody(float** inputs, float** outputs,
                                                   const float* const* echo, int first, int n) {
    const double fb = feedback;
    const double cross = crossFeed;
    const double straight = 1.0 - cross;
    const double wet = mix;
    const double dry = 1.0 - wet;
    float* feedL = lines[0]->buffer.get() + lines[0]->position;
    float* feedR = lines[1]->buffer.get() + lines[1]->position;
    const float* inL = inputs[0] + first;
    const float* inR = inputs[1] + first;
    float* outL = outputs[0] + first;
    float* outR = outputs[1] + first;
    // Two loops, the lines' first: each has few enough pointers for the vectoriser's overlap
    // checks, and the output, which may be the input itself, is written last.
    for (int i = 0; i < n; ++i) {
        const double dryL = inL[i];
        const double dryR = inR[i];
        const double wetL = echo[0][i];
        const double wetR = echo[1][i];
        // Cross-feed blends the two filtered echoes before feedback scales them: at 0 each channel
        // repeats itself, at 1 they swap. With feedback 0.5, cross-feed 0.25, echoes 0.8 left and
        // 0.4 right and silent input, the left line receives 0.5 * (0.6 + 0.1) = 0.35.
        feedL[i] =
            static_cast<float>(dryL + fb * (straight * wetL + cross * wetR) + kDenormalGuard);
        feedR[i] =
            static_cast<float>(dryR + fb * (straight * wetR + cross * wetL) + kDenormalGuard);
    }
    for (int i = 0; i < n; ++i) {
        const double dryL = inL[i];
        const double dryR = inR[i];
        const double wetL = echo[0][i];
        const double wetR = echo[1][i];
        outL[i] = static_cast<float>(wetL * wet + dryL * dry + kDenormalGuard);
        outR[i] = static_cast<float>(wetR * wet + dryR * dry + kDenormalGuard);
    }
    // Both positions move only after both loops, since feedL and feedR were taken from the old
    // ones.
    for (auto& line : lines) line->position = line->advance(line->position, n);
}

void StereoDelay::mixChunkBaseline(float** inputs, float** outputs, const float* const* echo,
                                   int first, int n) {
    mixChunkBody(inputs, outputs, echo, first, n);
}

SONGSYNTH_AVX2 void StereoDelay::mixChunkAvx2(float** inputs, float** outputs,
                                              const float* const* echo, int first, int n) {
    mixChunkBody(inputs, outputs, echo, first, n);
}

SONGSYNTH_AVX512 void StereoDelay::mixChunkAvx512(float** inputs, float** outputs,
                                                  const float* const* echo, int first, int n) {
    mixChunkBody(inputs, outputs, echo, first, n);
}

// Picks one of the three builds of the same body at run time, so a change to the mixing belongs in
// mixChunkBody alone.
void StereoDelay::mixChunk(float** inputs, float** outputs, const float* const* echo, int first,
                           int n) {
    bySimdLevel([&] { mixChunkBaseline(inputs, outputs, echo, first, n); },
                [&] { mixChunkAvx2(inputs, outputs, echo, first, n); },
                [&] { mixChunkAvx512(inputs, outputs, echo, first, n); });
}

// Lane 2m + c carries channel c of device m. A chunk ends before any line of the group wraps,
// so each lane's echoes are one run of its line, read in place: the filters take them frame by
// frame across the lanes, and then each device mixes the chunk and writes its lines over the
// cells just read.
template <int kLanes>
void StereoDelay::runGroup(StereoDelay* const* devices, float** const* inputs,
                           float** const* outputs, int count, int numSamples) {
    StateVariableFilterLanes<kLanes> lowLanes;
    StateVariableFilterLanes<kLanes> highLanes;
    for (int m = 0; m < count; ++m) {
        StereoDelay& d = *devices[m];
        // Comes before the filters are loaded, so that the lanes start with this block's cutoffs.
        d.prepareBlock();
        for (const auto& line : d.lines) line->prefetch(numSamples);
        for (int c = 0; c < 2; ++c) {
            lowLanes.load(2 * m + c, d.lowpass[c]);
            highLanes.load(2 * m + c, d.highpass[c]);
        }
    }
    const int used = 2 * count;

    float echo[kLanes][kChunkFrames];
    float* filtered[kLanes];
    for (int lane = 0; lane < used; ++lane) filtered[lane] = echo[lane];
    for (int first = 0; first < numSamples;) {
        int n = std::min(kChunkFrames, numSamples - first);
        const float* heard[kLanes];
        for (int lane = 0; lane < used; ++lane) {
            const DelayLine& line = *devices[lane / 2]->lines[lane % 2];
            n = std::min(n, line.length - line.position);
            heard[lane] = line.buffer.get() + line.position;
        }
        effectkernels::filterInSeries(lowLanes, highLanes, heard, filtered, n, used);
        for (int m = 0; m < count; ++m) {
            const float* echoPair[2] = {echo[2 * m], echo[2 * m + 1]};
            devices[m]->mixChunk(inputs[m], outputs[m], echoPair, first, n);
        }
        first += n;
    }

    // The lanes live only for this call, so their state goes back into each device; the next block
    // may then group the devices differently or run them alone.
    for (int m = 0; m < count; ++m) {
        for (int c = 0; c < 2; ++c) {
            lowLanes.store(2 * m + c, devices[m]->lowpass[c]);
            highLanes.store(2 * m + c, devices[m]->highpass[c]);
        }
    }
}

// A group of one device with two lanes, so single and batched rendering share one path.
void StereoDelay::run(double, float** inputs, float** outputs, int numSamples) {
    StereoDelay* self = this;
    runGroup<2>(&self, &inputs, &outputs, 1, numSamples);
}

void StereoDelay::runBatch(StereoDelay* const* devices, float** const* buffers, int count,
                           int numSamples) {
    // The group's lane count arrives as a type, which lets runGroup size its arrays at compile
    // time. Buffers are passed as both inputs and outputs because the batch works in place.
    forEachLaneGroup<kBatchLanes, 2>(count, [&](auto lanes, int first, int n) {
        runGroup<decltype(lanes)::value>(devices + first, buffers + first, buffers + first, n,
                                         numSamples);
    });
}
