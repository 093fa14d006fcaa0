// SubtractiveSynth: the default sawtooth, the oscillator, parameter mappings, cutoff clamping,
// tuning, muted oscillators, noise draws and voice end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

#include "devices/DspContext.h"
#include "devices/dsp/BandLimitedOscillator.h"
#include "devices/dsp/Envelope.h"
#include "devices/dsp/StateVariableFilter.h"
#include "devices/instruments/SubtractiveSynth.h"
#include "devices/instruments/SubtractiveVoice.h"
#include "devices/instruments/VoiceKernels.h"
#include "tests/support/InstrumentTestSupport.h"

namespace {

using SubtractiveSynthTest = InstrumentTest;
using P = SubtractiveSynth::Param;

// The cast is unchecked and index must lie within the pool. The reference points into the synth,
// so later renders show through it; tests that need a snapshot copy the members.
SubtractiveVoice& voice(SubtractiveSynth& synth, int index) {
    return static_cast<SubtractiveVoice&>(*synth.voices[index]);
}

// Frames at which the signal jumps by more than `threshold` in the given direction, one per
// jump (the steepest frame of each run of steep frames).
std::vector<int> jumps(const std::vector<float>& x, int first, double threshold, int sign) {
    std::vector<int> found;
    // A negative value means that no steep run is open, and it also makes the first steep frame of
    // a run replace the old bestStep.
    int best = -1;
    double bestStep = 0.0;
    for (int i = first + 1; i < static_cast<int>(x.size()); ++i) {
        const double step = sign * (static_cast<double>(x[i]) - x[i - 1]);
        if (step > threshold) {
            if (best < 0 || step > bestStep) {
                best = i;
                bestStep = step;
            }
        } else if (best >= 0) {
            // A run is recorded when the first flat frame ends it, so a jump still under way at
            // the last sample is not reported.
            found.push_back(best);
            best = -1;
        }
    }
    return found;
}

// The largest one-frame step from frame `first` on, upwards (sign 1) or downwards (sign -1).
double largestStep(const std::vector<float>& x, int first, int sign) {
    // Starting from 0 means that a signal with no step in the wanted direction gives 0, not a
    // negative number.
    double largest = 0.0;
    for (int i = first + 1; i < static_cast<int>(x.size()); ++i)
        largest = std::max(largest, sign * (static_cast<double>(x[i]) - x[i - 1]));
    return largest;
}

// Steps one oscillator by one frame through the voice kernels, as a voice with only this
// oscillator sounding would: returns its value after the frame.
double stepOscillator(BandLimitedOscillator& oscillator, float shape, float width, double pitch) {
    using voicekernels::kChunk;
    // The kernel takes arrays of a whole chunk, but count is 1, so only element 0 matters. Vibrato
    // and cutoff stay at zero: the filter coefficient that the job also computes is not used here.
    double pitchBase[kChunk] = {pitch};
    const double vibratoPhase[kChunk] = {};
    const float cutoff[kChunk] = {};
    float mix[kChunk];
    float coefficient[kChunk];
    // The cache lives for one call only, so nothing carries over between frames except the
    // oscillator's own phase and integrator.
    float cachedFrequency = 0.0f;
    double cachedRate = 0.0;
    float cachedCoefficient = 0.0f;
    voicekernels::SubtractiveMixJob job;
    job.count = 1;
    job.sampleRate = DspContext::current().sampleRate;
    job.pitchBase = pitchBase;
    job.vibratoPhase = vibratoPhase;
    // The job holds pointers to the caller's phase and integrator, so the kernel moves that
    // oscillator on in place. The other two oscillators of the job keep their defaults.
    job.oscillators[0] = {true, 0.0, 1.0f, shape, width, &oscillator.phase, &oscillator.integrator};
    job.cutoff = cutoff;
    job.cachedFrequency = &cachedFrequency;
    job.cachedRate = &cachedRate;
    job.cachedCoefficient = &cachedCoefficient;
    job.mix = mix;
    job.coefficient = coefficient;
    voicekernels::kernels().subtractiveMix(job);
    return oscillator.integrator;
}

// The gaps add up to last minus first, so the mean needs only the two ends: 100, 200, 301 gives
// 201 / 2 = 100.5. At least two entries are needed, which is why callers first assert a minimum
// count.
double meanSpacing(const std::vector<int>& at) {
    return static_cast<double>(at.back() - at.front()) / static_cast<double>(at.size() - 1);
}

}  // namespace

TEST(BandLimitedOscillatorTest, ShapeZeroIsARisingJumpSawtooth) {
    BandLimitedOscillator osc;
    std::vector<float> out;
    for (int i = 0; i < 20000; ++i)
        out.push_back(static_cast<float>(stepOscillator(osc, 0.0f, 0.5f, 69.0)));
    // Pitch 69 is 440 Hz, a period of about 100.2 frames.
    const double period = 44100.0 / 440.0;
    // The first 10000 frames are left out for the start to settle; the rest holds about 99
    // periods, hence the bound of 90.
    const std::vector<int> up = jumps(out, 10000, 0.5, +1);
    ASSERT_GT(up.size(), 90u);
    EXPECT_NEAR(meanSpacing(up), period, 0.05);
    // The pulse rings at the Nyquist frequency, but no downward step comes near the jump.
    EXPECT_GT(largestStep(out, 10000, +1), 0.9);
    EXPECT_LT(largestStep(out, 10000, -1), 0.3);
    // Between the jumps the wave falls by about one unit per period (measured over an even
    // number of frames, so the ringing cancels).
    const int from = up[10] + 30;
    EXPECT_NEAR((out[from + 40] - out[from]) / 40.0, -1.0 / period, 3e-4);
}

TEST(BandLimitedOscillatorTest, PulseWidthsAtBothEndsCoincide) {
    // Stored widths 1 and 0 (normalised 0 and 1): the negative pulse trails by one sample.
    BandLimitedOscillator a;
    BandLimitedOscillator b;
    // (From a negative start phase the two differ until the phase has wrapped once.)
    a.phase = b.phase = 0.3;
    // Pitch 57.3 has a period of about 197 frames, so the loop covers some 15 periods and the
    // pulses of both oscillators pass many times.
    for (int i = 0; i < 3000; ++i) {
        const double x = stepOscillator(a, 1.0f, 1.0f, 57.3);
        const double y = stepOscillator(b, 1.0f, 0.0f, 57.3);
        ASSERT_NEAR(x, y, 1e-9) << i;
    }
}

TEST(BandLimitedOscillatorTest, NegativeStartPhaseCountsUpToZeroFirst) {
    BandLimitedOscillator osc;
    osc.phase = -2.5;
    stepOscillator(osc, 0.0f, 0.5f, 60.0);
    // Below zero the phase goes up by exactly one per frame, whatever the pitch: -2.5, -1.5, -0.5,
    // then 0.5. A negative start phase is thus a delay counted in frames.
    EXPECT_DOUBLE_EQ(osc.phase, -1.5);
    stepOscillator(osc, 0.0f, 0.5f, 60.0);
    stepOscillator(osc, 0.0f, 0.5f, 60.0);
    EXPECT_DOUBLE_EQ(osc.phase, 0.5);
}

TEST_F(SubtractiveSynthTest, ConstructionDrawsThreeStartPhasesPerVoice) {
    SubtractiveSynth synth;
    // 256 voices with three oscillators each make 768 draws, all in the constructor, before any
    // note is played.
    EXPECT_EQ(DspContext::current().noiseSeed, seedAfterDraws(768));
    const SubtractiveVoice& first = voice(synth, 0);
    const double twoPi = 2.0 * std::numbers::pi;
    // The first voice takes the first three draws in oscillator order, each scaled so that 255
    // would be a full turn: 222 gives about 5.47 radians. Drawing in another order would change
    // every song's noise.
    EXPECT_NEAR(first.oscillators[0].phase, 222.0 / 255.0 * twoPi, 1e-5);
    EXPECT_NEAR(first.oscillators[1].phase, 247.0 / 255.0 * twoPi, 1e-5);
    EXPECT_NEAR(first.oscillators[2].phase, 250.0 / 255.0 * twoPi, 1e-5);
    EXPECT_EQ(first.oscillators[0].integrator, 0.0);
    EXPECT_FALSE(first.active);
}

TEST_F(SubtractiveSynthTest, DefaultNoteIsAnInvertedSawtoothInTheCentre) {
    SubtractiveSynth synth;
    synth.noteOn(69, 100, 0);
    const StereoBlock out = renderBlock(synth, 30000);
    EXPECT_EQ(out.left, out.right);
    const double period = 44100.0 / 440.0;
    // The output is inverted: it drops once per period and climbs in between.
    // Sawtooth of one unit per period, sustain 0.5, gain 0.64, centre sqrt(0.5).
    const double scale = 0.64 * 0.5 * std::sqrt(0.5);
    const std::vector<int> down = jumps(out.left, 20000, 0.5 * scale, -1);
    ASSERT_GT(down.size(), 90u);
    EXPECT_NEAR(meanSpacing(down), period, 0.05);
    EXPECT_GT(largestStep(out.left, 20000, -1), 0.6 * scale);
    EXPECT_LT(largestStep(out.left, 20000, +1), 0.3 * scale);
    // As in the bare oscillator's test, the slope is measured between two jumps, over an even
    // number of frames.
    const int from = down[10] + 30;
    EXPECT_NEAR((out.left[from + 40] - out.left[from]) / 40.0, scale / period, 3e-4 * scale);
}

// Every setting away from its default: the voice wires its oscillators, noise, filter and
// envelopes as the frame recipe says. The reference is written out from the recipe, with its
// own copies of the oscillators and filter starting where the voice's start.
TEST_F(SubtractiveSynthTest, VoiceFollowsTheFrameRecipeWithEverySettingInUse) {
    using S = SubtractiveSynth;
    SubtractiveSynth synth;
    const std::vector<std::pair<int, float>> settings = {
        {S::oscillatorParam(0, S::Shape), 0.3f},
        {S::oscillatorParam(0, S::Width), 0.2f},
        {S::oscillatorParam(0, S::Volume), 0.9f},
        {S::oscillatorParam(0, S::Coarse), 0.3f},
        {S::oscillatorParam(0, S::Fine), 0.5f},
        {S::oscillatorParam(1, S::Shape), 0.8f},
        {S::oscillatorParam(1, S::Width), 0.6f},
        {S::oscillatorParam(1, S::Volume), 0.5f},
        {S::oscillatorParam(1, S::Coarse), 0.6f},
        {S::oscillatorParam(1, S::Fine), 0.1f},
        {P::NoiseVolume, 0.3f},
        {P::FilterType, 0.4f},  // Highpass
        {P::FilterCutoff, 0.5f},
        {P::FilterResonance, 0.3f},
        {P::FilterEnvAmount, 0.8f},
        {P::AmpAttack, 0.05f},
        {P::AmpRelease, 0.03f},
        {P::FilterDecay, 0.2f},
        {P::FilterSustain, 0.2f},
        {P::PitchDecay, 0.1f},
        {P::PitchSustain, 0.1f},
        {P::PitchEnvAmount, 0.6f},  // +7.2 semitones
        {P::MasterVolume, 0.7f},
        {P::PanSpread, 0.3f},  // pan 0.7
        {P::VibratoFrequency, 0.5f},
        {P::VibratoAmount, 0.5f},
        {P::PitchOffset, 0.1f},
    };
    for (auto [index, x] : settings) synth.setParam(index, x);
    // Copied by value after construction, which drew the start phases, and before the render,
    // which moves the voice's own oscillators on.
    std::array<BandLimitedOscillator, 3> osc = voice(synth, 0).oscillators;
    StateVariableFilter filter;
    constexpr int kFrames = 5000;
    constexpr int kRelease = 3000;
    synth.noteOn(50, 100, 0);
    synth.noteOff(50, kRelease);
    // The seed is read once construction has made its draws. After the render it is set back, so
    // the reference draws the very noise values that the voice drew; the seed after the render is
    // kept for the check at the voice's end.
    const int seed = DspContext::current().noiseSeed;
    const StereoBlock out = renderBlock(synth, kFrames);
    const int seedAfterRender = DspContext::current().noiseSeed;
    DspContext::current().noiseSeed = seed;

    // The time scale of the envelopes: 0.05 gives 13.5 ms, 0.03 gives 5.5 ms, 0.1 gives 51 ms and
    // 0.2 gives 201 ms.
    const auto ms = [](float x) { return static_cast<float>(1.0 + 5000.0 * x * x); };
    Envelope amp;
    Envelope cut;
    Envelope bend;
    // Arguments written as plain numbers, such as the 5 ms decay and the sustain of 0.5, stand for
    // settings the list above leaves at their defaults.
    amp.trigger(ms(0.05f), 5.0f, 0.5f, ms(0.03f));
    cut.trigger(1.0f, ms(0.2f), 0.2f, 1.5f);
    bend.trigger(1.0f, ms(0.1f), 0.1f, 1.5f);
    filter.type = StateVariableType::Highpass;
    // The filter's own resonance runs the other way from the setting: 1 - 0.3.
    filter.resonance = 0.7f;
    // The cutoff follows the square of the setting: 20 + 19980 x 0.25 = 5015 Hz before the
    // envelope.
    const double cutoffHz = 20.0 + 19980.0 * 0.5 * 0.5;
    // The volume enters squared, 16 x 0.28 x 0.28 = 1.2544, and the minus sign is what turns the
    // output upside down.
    const double gain = -16 * (0.4 * 0.7f) * (0.4 * 0.7f);
    // A single voice sits at one end of the spread: 0.5 + (0.6 - 1) x -0.5 = 0.7.
    const double pan = 0.5 + (2 * 0.3f - 1) * -0.5;
    // Coarse settings are cut to whole semitones: 24.99 x 0.3 = 7.497 gives 7, and 24.99 x 0.6 =
    // 14.994 gives 14.
    const std::array<double, 2> tune = {7.0 + 0.5, 14.0 + 0.1f};  // floor(24.99 x) + fine
    const std::array<float, 2> shape = {0.3f, 0.8f};
    // Widths are inverted, 1 - 0.2 and 1 - 0.6, and the levels below are the squares of the
    // volumes.
    const std::array<float, 2> width = {0.8f, 0.4f};
    const std::array<double, 2> level = {0.9f * 0.9f, 0.5 * 0.5};
    double vibrato = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        // The release starts before this frame is computed, so frame 3000 is the first that
        // belongs to it.
        if (i == kRelease) {
            amp.noteOff();
            cut.noteOff();
            bend.noteOff();
        }
        // The envelope adds up to 19980 x 0.6 = 11988 Hz to the 5015 Hz, and the sum is clamped
        // only after the addition.
        filter.frequency = static_cast<float>(
            std::clamp(cutoffHz + cut.value() * 19980.0 * (2 * 0.8f - 1), 0.0, 19980.0));
        // In semitones: up to 7.2 from the pitch envelope, the note, up to half a semitone of
        // vibrato either way, and 2.4 from the pitch offset.
        const double pitch = bend.value() * (0.6f - 0.5) * 72 + 50 + std::sin(vibrato) * 0.5 +
                             24 * static_cast<double>(0.1f);
        float mix = 0.0f;
        for (int k = 0; k < 2; ++k)
            mix = static_cast<float>(mix +
                                     stepOscillator(osc[k], shape[k], width[k], pitch + tune[k]) *
                                         static_cast<float>(level[k]));
        // Noise joins after the oscillators and before the filter, one draw per frame, with its
        // volume squared like the others.
        mix = static_cast<float>(mix + DspContext::current().nextNoise() *
                                           static_cast<float>(0.3 * 0.3f));
        const double v = amp.value() * filter.process(mix) * static_cast<float>(gain);
        // The pan law keeps the power constant: the squares of the two factors, 0.3 and 0.7, add
        // up to 1.
        ASSERT_NEAR(out.left[i], v * std::sqrt(1 - pan), 1e-6) << "frame " << i;
        ASSERT_NEAR(out.right[i], v * std::sqrt(pan), 1e-6) << "frame " << i;
        // Envelopes are read first and advanced at the end of the frame. The amplitude envelope
        // goes first because its end is the voice's end: from there on the output must be exactly
        // zero and no further noise drawn, which the saved seed shows.
        amp.advance();
        if (amp.state == EnvelopeState::Finished) {
            for (int j = i + 1; j < kFrames; ++j) ASSERT_EQ(out.left[j], 0.0f);
            EXPECT_FALSE(voice(synth, 0).active);
            EXPECT_EQ(DspContext::current().noiseSeed, seedAfterRender);
            return;
        }
        vibrato += 24.5 / 44100.0;
        cut.advance();
        bend.advance();
    }
    // Reached only if the loop runs out. The 5.5 ms release takes about 243 frames, so the return
    // above is expected near frame 3243.
    FAIL() << "the amplitude release did not end within the block";
}

TEST_F(SubtractiveSynthTest, FilterTypeRoundsThreeXToTheNearestEvenOnTies) {
    struct Case {
        float x;
        StateVariableType type;
    };
    // The ties are 1/6, 1/2 and 5/6, where three times x is 0.5, 1.5 and 2.5: they go to 0, 2 and
    // 2. The values 0.17 and 0.84 lie just above a tie and go up to 1 and 3.
    for (const Case& c :
         {Case{0.0f, StateVariableType::Lowpass}, Case{1.0f / 6.0f, StateVariableType::Lowpass},
          Case{0.17f, StateVariableType::Highpass}, Case{0.5f, StateVariableType::Bandpass},
          Case{5.0f / 6.0f, StateVariableType::Bandpass}, Case{0.84f, StateVariableType::Notch},
          Case{1.0f, StateVariableType::Notch}}) {
        DspContext::current().noiseSeed = 1;
        SubtractiveSynth synth;
        synth.setParam(P::FilterType, c.x);
        // What reads back is the chosen type divided by three, not the value set: 0.17 comes back
        // as about 0.333.
        EXPECT_EQ(synth.getParam(P::FilterType),
                  static_cast<float>(static_cast<int>(c.type) * 0.3333333432674408))
            << c.x;
        synth.noteOn(60, 100, 0);
        renderBlock(synth, 1);
        EXPECT_EQ(voice(synth, 0).filter.type, c.type) << c.x;
    }
}

// The expected frequency is 20 + 19980 x cutoff squared, plus the envelope's shift, then clamped.
// For 0.9 and 0.45 that is 16203.8 - 1998 = 14205.8 Hz; for 0.5 and 0.25 it is 5015 - 9990, which
// is below zero and becomes 0.
struct CutoffCase {
    float cutoff;
    float envAmount;
    float expectedHz;
};

class SubtractiveCutoffTest : public InstrumentTest,
                              public ::testing::WithParamInterface<CutoffCase> {};

// With the filter envelope held at its sustain of 1 the cutoff is moved by a full
// (2 x amount - 1) x 19980 Hz, then clamped to 0..19980 Hz.
TEST_P(SubtractiveCutoffTest, EnvelopeMovesTheCutoffWithinItsRange) {
    const CutoffCase& c = GetParam();
    SubtractiveSynth synth;
    synth.setParam(P::FilterCutoff, c.cutoff);
    synth.setParam(P::FilterEnvAmount, c.envAmount);
    synth.noteOn(60, 100, 0);
    renderBlock(synth, 500);
    EXPECT_FLOAT_EQ(voice(synth, 0).filter.frequency, c.expectedHz);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubtractiveCutoffTest,
    ::testing::Values(CutoffCase{1.0f, 0.5f, 19980.0f}, CutoffCase{0.5f, 0.5f, 5015.0f},
                      CutoffCase{0.0f, 0.0f, 0.0f}, CutoffCase{0.5f, 0.25f, 0.0f},
                      CutoffCase{0.5f, 1.0f, 19980.0f}, CutoffCase{0.9f, 0.45f, 14205.8f},
                      CutoffCase{0.1f, 0.6f, 4215.8f}));

TEST_F(SubtractiveSynthTest, FilterEnvelopeSweepsTheCutoffWhileItMoves) {
    SubtractiveSynth synth;
    synth.setParam(P::FilterCutoff, 0.0f);
    synth.setParam(P::FilterEnvAmount, 1.0f);
    synth.setParam(P::FilterAttack, 0.1f);  // 51 ms
    synth.noteOn(60, 100, 0);
    renderBlock(synth, 1000);  // 22.7 ms into the attack, read at the last frame's start
    // The last of the 1000 frames has seen 999 advances, 22.65 ms of the 51 ms attack: a level of
    // about 0.444 and so a cutoff near 8895 Hz.
    const double level = 999 * (1000.0 / 44100.0) / 51.0;
    EXPECT_NEAR(voice(synth, 0).filter.frequency, 20.0 + 19980.0 * level, 0.5);
}

TEST_F(SubtractiveSynthTest, CoarseOneTransposesByTwentyFourSemitones) {
    std::vector<StereoBlock> renders;
    // Each row comes to note 69: 45 + 24, 57 + 12 and 68 + 1. Coarse 0.5 gives 24.99 x 0.5 =
    // 12.495, cut to 12.
    for (auto [note, coarse, fine] : {std::tuple{69, 0.0f, 0.0f}, std::tuple{45, 1.0f, 0.0f},
                                      std::tuple{57, 0.5f, 0.0f}, std::tuple{68, 0.0f, 1.0f}}) {
        // Start phases are drawn in the constructor, so the seed must be reset before each synth;
        // otherwise the renders could not be compared sample for sample.
        DspContext::current().noiseSeed = 1;
        SubtractiveSynth synth;
        synth.setParam(SubtractiveSynth::oscillatorParam(0, SubtractiveSynth::Coarse), coarse);
        synth.setParam(SubtractiveSynth::oscillatorParam(0, SubtractiveSynth::Fine), fine);
        synth.noteOn(note, 100, 0);
        renders.push_back(renderBlock(synth, 3000));
    }
    EXPECT_EQ(renders[1].left, renders[0].left);
    EXPECT_EQ(renders[2].left, renders[0].left);  // coarse 0.5 is 12 semitones
    EXPECT_EQ(renders[3].left, renders[0].left);  // fine 1 is one semitone
}

TEST_F(SubtractiveSynthTest, MutedOscillatorsStandStill) {
    SubtractiveSynth synth;
    synth.noteOn(60, 100, 0);
    renderBlock(synth, 200);
    SubtractiveVoice& v = voice(synth, 0);
    // Copies, not references: v keeps pointing at the live voice while these hold its state after
    // the first 200 frames.
    const BandLimitedOscillator second = v.oscillators[1];
    const BandLimitedOscillator third = v.oscillators[2];
    const double firstPhase = v.oscillators[0].phase;

    // Oscillators 2 and 3 are at volume 0 by default: not stepped at all.
    renderBlock(synth, 200);
    EXPECT_EQ(v.oscillators[1].phase, second.phase);
    EXPECT_EQ(v.oscillators[1].integrator, 0.0);
    EXPECT_EQ(v.oscillators[2].phase, third.phase);
    EXPECT_NE(v.oscillators[0].phase, firstPhase);

    // Muting oscillator 1 freezes it; unmuting resumes from the same place.
    synth.setParam(SubtractiveSynth::oscillatorParam(0, SubtractiveSynth::Volume), 0.0f);
    const BandLimitedOscillator frozen = v.oscillators[0];
    const StereoBlock silent = renderBlock(synth, 200);
    EXPECT_EQ(v.oscillators[0].phase, frozen.phase);
    EXPECT_EQ(v.oscillators[0].integrator, frozen.integrator);
    synth.setParam(SubtractiveSynth::oscillatorParam(0, SubtractiveSynth::Volume), 1.0f);
    // A copy of the frozen state is stepped once with the default shape, width and pitch. Both
    // sides go through the same kernels, so phase and integrator can be compared exactly.
    BandLimitedOscillator expected = frozen;
    renderBlock(synth, 1);
    stepOscillator(expected, 0.0f, 0.5f, 60.0);
    EXPECT_EQ(v.oscillators[0].phase, expected.phase);
    EXPECT_EQ(v.oscillators[0].integrator, expected.integrator);
}

TEST_F(SubtractiveSynthTest, NoiseIsDrawnOncePerVoiceFrameOnlyWhileItIsOn) {
    SubtractiveSynth synth;
    // Read after the constructor's own draws, so that only the draws of the renders count.
    const int seed = DspContext::current().noiseSeed;
    synth.setParam(P::VoiceCount, 1.0f / 15.0f);  // two unison voices
    synth.noteOn(60, 100, 0);
    renderBlock(synth, 300);
    EXPECT_EQ(DspContext::current().noiseSeed, seed);

    synth.setParam(P::NoiseVolume, 0.3f);
    renderBlock(synth, 100);
    // Two voices for 100 frames make 200 draws. The same number is expected again below, since the
    // last render runs with the noise off.
    EXPECT_EQ(DspContext::current().noiseSeed, seedAfterDraws(200, seed));

    synth.setParam(P::NoiseVolume, 0.0f);
    renderBlock(synth, 100);
    EXPECT_EQ(DspContext::current().noiseSeed, seedAfterDraws(200, seed));
}

TEST_F(SubtractiveSynthTest, NoiseAloneIsHeard) {
    SubtractiveSynth synth;
    synth.setParam(SubtractiveSynth::oscillatorParam(0, SubtractiveSynth::Volume), 0.0f);
    synth.noteOn(60, 100, 0);
    const StereoBlock quiet = renderBlock(synth, 500);
    // A tiny bound rather than exact zero: with the oscillators and the noise muted, the filter
    // may still put out a negligible residue.
    for (float v : quiet.left) ASSERT_LT(std::fabs(v), 1e-15f);
    synth.setParam(P::NoiseVolume, 1.0f);
    const StereoBlock noisy = renderBlock(synth, 500);
    double energy = 0.0;
    for (float v : noisy.left) energy += static_cast<double>(v) * v;
    // The mean square of 1e-3 corresponds to an effective level of about 0.03, far above the quiet
    // bound.
    EXPECT_GT(energy / 500.0, 1e-3);
}

TEST_F(SubtractiveSynthTest, VoiceEndsMidBlockAndStopsDrawingNoise) {
    SubtractiveSynth synth;
    synth.setParam(P::NoiseVolume, 0.2f);
    // Slow filter and pitch releases must not keep the voice alive.
    synth.setParam(P::FilterRelease, 1.0f);
    synth.setParam(P::PitchRelease, 1.0f);
    const int seed = DspContext::current().noiseSeed;
    constexpr int kRelease = 300;
    // 1.5 ms at 44100 Hz is 66.15 frames, rounded up to 67. The release covers frames 300 to 366,
    // and 366 is the last to sound.
    constexpr int kLastFrame = kRelease + 67 - 1;  // a 1.5 ms release lasts 67 frames
    synth.noteOn(60, 100, 0);
    synth.noteOff(60, kRelease);
    const StereoBlock out = renderBlock(synth, 600);
    EXPECT_NE(out.left[kLastFrame], 0.0f);
    for (int i = kLastFrame + 1; i < 600; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    EXPECT_FALSE(voice(synth, 0).active);
    EXPECT_EQ(voice(synth, 0).ampEnvelope.state, EnvelopeState::Finished);
    // The vibrato moves on after each frame except the one that ends the voice, so it has taken
    // 366 steps, while the noise was drawn 367 times, for frames 0 to 366.
    EXPECT_NEAR(voice(synth, 0).vibratoPhase, kLastFrame * 7.0 / 44100.0, 1e-12);
    EXPECT_EQ(DspContext::current().noiseSeed, seedAfterDraws(kLastFrame + 1, seed));
}

TEST_F(SubtractiveSynthTest, VelocityDoesNotChangeTheSound) {
    std::vector<StereoBlock> renders;
    for (int velocity : {1, 127}) {
        // Both synths start from the same seed, so their start phases and noise agree and velocity
        // is the one thing that differs.
        DspContext::current().noiseSeed = 1;
        SubtractiveSynth synth;
        synth.setParam(P::NoiseVolume, 0.4f);
        synth.setParam(SubtractiveSynth::oscillatorParam(1, SubtractiveSynth::Volume), 0.8f);
        synth.setParam(P::Osc2Shape, 0.7f);
        synth.setParam(P::FilterCutoff, 0.3f);
        synth.noteOn(57, velocity, 3);
        synth.noteOff(57, 900);
        renders.push_back(renderBlock(synth, 1000));
    }
    EXPECT_EQ(renders[0].left, renders[1].left);
    EXPECT_EQ(renders[0].right, renders[1].right);
}

TEST_F(SubtractiveSynthTest, PitchEnvelopeAmountSpansThirtySixSemitonesEachWay) {
    struct Case {
        float x;
        double semitones;
    };
    SubtractiveSynth synth;
    // The amount is (x - 0.5) x 72 semitones: 0.75 gives 18, and 0.5 leaves the pitch alone.
    for (const Case& c :
         {Case{0.0f, -36.0}, Case{0.5f, 0.0}, Case{1.0f, 36.0}, Case{0.75f, 18.0}}) {
        synth.setParam(P::PitchEnvAmount, c.x);
        EXPECT_DOUBLE_EQ(SubtractiveSynth::params()[P::PitchEnvAmount].toPhysical(c.x),
                         c.semitones);
        EXPECT_NEAR(synth.getParam(P::PitchEnvAmount), c.x, 1e-6);
    }
}

// The sustained pitch envelope level scales the amount: the sawtooth's period shows the pitch.
TEST_F(SubtractiveSynthTest, PitchEnvelopeLevelScalesItsAmount) {
    struct Case {
        float amount;
        float sustain;
        double semitones;
    };
    // The shift is the amount times the sustain level: amount 0 is -36 semitones, and half of that
    // is -18.
    for (const Case& c : {Case{1.0f, 1.0f, 36.0}, Case{0.75f, 1.0f, 18.0}, Case{0.0f, 0.5f, -18.0},
                          Case{1.0f, 0.0f, 0.0}}) {
        SubtractiveSynth synth;
        synth.setParam(P::PitchEnvAmount, c.amount);
        synth.setParam(P::PitchSustain, c.sustain);
        // Full sustain makes the drop about 0.45 high, well over the fixed threshold of 0.1 used
        // below.
        synth.setParam(P::AmpSustain, 1.0f);
        synth.noteOn(48, 100, 0);
        const StereoBlock out = renderBlock(synth, 40000);
        // For -18 semitones the pitch is 30, about 46 Hz or 954 frames a period. Even this slowest
        // case leaves some 36 drops after frame 5000, enough for the check on the count.
        const double period = 44100.0 / (440.0 * std::pow(2.0, (48 + c.semitones - 69) / 12.0));
        const std::vector<int> down = jumps(out.left, 5000, 0.1, -1);
        ASSERT_GT(down.size(), 10u) << c.semitones;
        EXPECT_NEAR(meanSpacing(down), period, 1e-3 * period) << c.semitones;
    }
}

TEST_F(SubtractiveSynthTest, ParameterTableMatchesTheDevice) {
    // The names are looked up through the enum values, so a table row that is added or moved
    // without its enum entry shows up here.
    const auto table = SubtractiveSynth::params();
    ASSERT_EQ(table.size(), 40u);
    EXPECT_EQ(table[P::Osc1Shape].name, "osc1Shape");
    EXPECT_EQ(table[SubtractiveSynth::oscillatorParam(2, SubtractiveSynth::Fine)].name, "osc3Fine");
    EXPECT_EQ(table[P::FilterType].name, "filterType");
    EXPECT_EQ(table[P::MasterVolume].name, "masterVolume");
    EXPECT_EQ(table[P::VoiceCount].name, "voiceCount");
    EXPECT_EQ(table[P::PitchOffset].name, "pitchOffset");
    EXPECT_EQ(table[P::PitchAttack].name, "pitchAttack");
    EXPECT_EQ(table[P::PitchEnvAmount].name, "pitchEnvAmount");
    SubtractiveSynth synth;
    // The default is close to but not at the top: 20 + 19980 x 0.9995 squared is about 19980 Hz,
    // while a setting of 1 maps to 20000 Hz.
    EXPECT_NEAR(synth.getParam(P::FilterCutoff), 0.9995, 1e-4);
    EXPECT_EQ(synth.getParam(P::FilterResonance), 0.0f);
    EXPECT_EQ(table[P::FilterCutoff].toPhysical(1.0f), 20000.0);
}
