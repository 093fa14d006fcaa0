// FmSynth: the plain default tone, operator ratios, velocity, voice end, pitch offset and the
// parameter table.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "devices/DspContext.h"
#include "devices/dsp/DspMath.h"
#include "devices/dsp/DspSteps.h"
#include "devices/dsp/Envelope.h"
#include "devices/instruments/FmSynth.h"
#include "devices/instruments/FmVoice.h"
#include "tests/support/InstrumentTestSupport.h"

namespace {

using FmSynthTest = InstrumentTest;

// Voices are addressed by their place in the synth's pool. The downcast is unchecked, so the index
// must lie inside the pool and the object there must be an FmVoice.
FmVoice& voice(FmSynth& synth, int index) { return static_cast<FmVoice&>(*synth.voices[index]); }

// The first value the noise source gives from seed 1.
const double kFirstNoise = 222 * static_cast<double>(0.003921568859368563f);

}  // namespace

// Fine contributes ((fine - 0.5) x 2) cubed, so 0.5 adds nothing, 0.75 adds 0.125 and 0 subtracts
// 1, which turns coarse 1.0 from 33 into 32.
TEST(FmOperatorRatioTest, CoarseSelectsAnIntegerRatioAndFineAddsACubicOffset) {
    struct Case {
        double coarse, fine, ratio;
    };
    // Coarse 0.03 and 0.031 bracket the first step. The jump from 1 to 2 between them fits 33
    // equal steps cut downwards, as 1/33 is about 0.0303; rounding to the nearest step would
    // switch much earlier.
    for (const Case& c : {Case{0.0, 0.5, 1.0}, Case{0.5, 0.5, 17.0}, Case{1.0, 0.5, 33.0},
                          Case{0.03, 0.5, 1.0}, Case{0.031, 0.5, 2.0}, Case{0.0, 1.0, 2.0},
                          Case{0.0, 0.75, 1.125}, Case{1.0, 0.0, 32.0}}) {
        EXPECT_DOUBLE_EQ(operatorRatio(c.coarse, c.fine), c.ratio) << c.coarse << " " << c.fine;
    }
    // Coarse 0 with fine 0 leaves only the guard constant: the operator does not move.
    EXPECT_GT(operatorRatio(0.0, 0.0), 0.0);
    // The bound matters for the phase: an increment this small, times a note frequency, vanishes
    // when added to a double near 1.
    EXPECT_LT(operatorRatio(0.0, 0.0), 1e-23);
}

// The fundamental is not part of oddPartials. Callers add the plain sine themselves, as the frame
// recipe further down does.
TEST(FmOddPartialsTest, AreTheThirdAndFifthHarmonicOfASquare) {
    for (double x : {0.0, 0.3, 1.0, 2.5, -4.0}) {
        EXPECT_NEAR(dspsteps::oddPartials<dspsteps::ScalarOps>(x),
                    std::sin(3 * x) / 3 + std::sin(5 * x) / 5, 1e-8)
            << x;
    }
}

TEST_F(FmSynthTest, DefaultNoteIsACentredSineUnderTheCarrierEnvelope) {
    FmSynth synth;
    synth.noteOn(69, 100, 0);
    constexpr int kFrames = 4410;
    const StereoBlock out = renderBlock(synth, kFrames);
    // Exact equality holds only if both channels get the same pan gain, so a single default voice
    // must sit in the centre.
    EXPECT_EQ(out.left, out.right);

    Envelope carrier;
    carrier.trigger(1.0f, 5.0f, 0.75f, 1.5f);
    // 0.1024 is (0.4 x 0.8) squared, the gain formula of the next test at a volume of 0.8. The
    // factor sqrt(0.5) is each channel's share at the centre of an equal-power pan.
    const double amplitude = 0.1024 * std::sqrt(0.5);
    for (int i = 0; i < kFrames; ++i) {
        // Phase is counted in hertz times frames, so dividing by 44100 gives cycles. The noise
        // value, about 0.87, shifts the start by a tiny fraction of a cycle.
        const double angle = (kFirstNoise + 440.0 * i) / 44100.0 * 2.0 * std::numbers::pi;
        ASSERT_NEAR(out.left[i], amplitude * carrier.value() * std::sin(angle), 1e-5)
            << "frame " << i;
        // The envelope advances after the comparison because the voice outputs a frame with the
        // level it had on entering it.
        carrier.advance();
    }
    // Attack and decay take 6 ms, about 265 frames, so the 4410 compared frames also cover a long
    // stretch of sustain.
    EXPECT_EQ(carrier.value(), 0.75);
}

// Every setting away from its default: the voice follows the frame recipe step by step. The
// reference below is written out independently (with the engine's pi, dspmath::kPi, since the
// phases run for thousands of radians).
TEST_F(FmSynthTest, VoiceFollowsTheFrameRecipeWithEverySettingInUse) {
    FmSynth synth;
    const std::vector<std::pair<int, float>> settings = {
        {FmSynth::ModulatorShape, 0.6f},   {FmSynth::ModulatorCoarse, 0.1f},
        {FmSynth::ModulatorFine, 0.7f},    {FmSynth::ModulatorFeedback, 0.3f},
        {FmSynth::ModulationDepth, 0.3f},  {FmSynth::ModulatorAttack, 0.05f},
        {FmSynth::ModulatorDecay, 0.1f},   {FmSynth::ModulatorSustain, 0.4f},
        {FmSynth::CarrierShape, 0.4f},     {FmSynth::CarrierFine, 0.4f},
        {FmSynth::CarrierFeedback, 0.3f},  {FmSynth::CarrierAttack, 0.03f},
        {FmSynth::CarrierRelease, 0.02f},  {FmSynth::MasterVolume, 0.6f},
        {FmSynth::PanSpread, 0.8f},         // panSpread: one voice sits at 0.2
        {FmSynth::VibratoFrequency, 0.5f},  // vibrato 24.5 rad/s
        {FmSynth::VibratoAmount, 0.5f},     // vibrato depth, semitones
        {FmSynth::PitchOffset, 0.1f},       // pitch offset 2.4 semitones
    };
    for (auto [index, x] : settings) synth.setParam(index, x);
    constexpr int kFrames = 3000;
    // The note-off falls inside the block. The modulator's attack of 13.5 ms and decay of 51 ms
    // need about 2844 frames, so its release starts in mid-decay, above the sustain level.
    constexpr int kRelease = 2000;
    synth.noteOn(62, 100, 0);
    synth.noteOff(62, kRelease);
    const StereoBlock out = renderBlock(synth, kFrames);

    const double pi = dspmath::kPi;
    const double sr = 44100.0;
    // Time settings are squared, giving 1 ms at 0 and 5001 ms at 1. A setting of 0.03 gives 1 +
    // 5000 x 0.0009 = 5.5 ms.
    const auto ms = [](double x) { return 1.0 + 5000.0 * x * x; };
    const auto partials = [](double x) { return std::sin(3 * x) / 3 + std::sin(5 * x) / 5; };
    Envelope modEnv;
    Envelope carEnv;
    // The modulator's release is not among the settings, so the reference uses its default of 1
    // ms.
    modEnv.trigger(static_cast<float>(ms(0.05f)), static_cast<float>(ms(0.1f)), 0.4f, 1.0f);
    // Carrier decay and sustain also stay at their defaults, 5 ms and 0.75.
    carEnv.trigger(static_cast<float>(ms(0.03f)), 5.0f, 0.75f, static_cast<float>(ms(0.02f)));
    // Coarse 0.1 selects 4 and fine 0.7 adds 0.4 cubed, which makes 4.064. The float literals keep
    // the same rounding the parameter has inside the synth.
    const double modRatio = 4.0 + std::pow((0.7f - 0.5) * 2, 3);
    const double carRatio = 1.0 + std::pow((0.4f - 0.5) * 2, 3);
    // (Feedback is kept mild: strong feedback is chaotic and would magnify rounding.)
    const double modFb = 0.5 * 0.3f * 0.3f;
    const double carFb = 0.5 * 0.3f * 0.3f;
    const double depth = 0.3f * 0.3f;
    const double gain = (0.4 * 0.6) * (0.4 * 0.6);
    // The frequency setting is squared before the offset is added: (0.25 + 0.1) x 70 = 24.5 rad/s.
    // A setting of 0 would leave 7 rad/s.
    const double vibratoRate = (0.25 + 0.1) * 70.0;
    // Both operators start from the same draw. The outputs start at zero because feedback reads
    // the previous frame, and the first frame has none.
    double modPhase = kFirstNoise, carPhase = kFirstNoise, modOut = 0.0, carOut = 0.0;
    double vibrato = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        // The release begins before this frame is computed, so frame 2000 is already the first one
        // of the release.
        if (i == kRelease) {
            modEnv.noteOff();
            carEnv.noteOff();
        }
        // modOut still holds the previous frame's value here, which makes the feedback one frame
        // late. Updating it earlier would break the match.
        const double modAngle = modPhase / sr * 2 * pi + modOut * modFb;
        modOut = modEnv.value() * (partials(modAngle) * 0.6f + std::sin(modAngle)) * 13.25;
        // The carrier takes the modulator output of this frame but its own output of the last one,
        // so the modulator has to be computed first. The factor 13.25 is already part of modOut
        // and must be applied here to the carrier's feedback.
        const double carAngle = 13.25 * carOut * carFb + carPhase / sr * 2 * pi + depth * modOut;
        carOut = carEnv.value() * (partials(carAngle) * 0.4f + std::sin(carAngle));
        // A pan position of 0.2 gives the left channel sqrt(1 - 0.2) and the right sqrt(0.2), so
        // the two squared gains add up to 1.
        ASSERT_NEAR(out.left[i], carOut * gain * std::sqrt(0.8), 2e-6) << "frame " << i;
        ASSERT_NEAR(out.right[i], carOut * gain * std::sqrt(0.2), 2e-6) << "frame " << i;
        carEnv.advance();
        // The finishing frame is still heard, and the rest of the block must be exact silence. The
        // test passes by returning here, before the phases move again.
        if (carEnv.state == EnvelopeState::Finished) {
            for (int j = i + 1; j < kFrames; ++j) ASSERT_EQ(out.left[j], 0.0f);
            EXPECT_FALSE(voice(synth, 0).active);
            return;
        }
        // The long constant is 24 x 0.1f with the float's rounding kept. Over thousands of frames
        // a plain 2.4 would let the reference phase drift away.
        const double pitch = 62 + 2.4000000357627869 + std::sin(vibrato) * 0.5;
        const double f = 440.0 * std::pow(2.0, (pitch - 69) / 12);
        modPhase += f * modRatio;
        carPhase += f * carRatio;
        // Vibrato moves after its sine was used, so the first phase increment has no vibrato in
        // it.
        vibrato += vibratoRate / sr;
        modEnv.advance();
    }
    // Without this line a voice that never ended would pass. The release is 3 ms, about 133
    // frames, so the end is due well before frame 3000.
    FAIL() << "the carrier release did not end within the block";
}

// The ratio is the one expected for the operator that param belongs to; the other operator is
// expected to stay at 1.
struct RatioCase {
    int param;
    float coarse;
    double ratio;
};

// InstrumentTest already brings the gtest base class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class FmRatioTest : public InstrumentTest, public ::testing::WithParamInterface<RatioCase> {};

// The phase accumulators grow by frequency x ratio per frame, so after n frames of a note at
// 440 Hz each has moved by n x 440 x its ratio.
TEST_P(FmRatioTest, OperatorPhasesAdvanceByTheirRatio) {
    const RatioCase& c = GetParam();
    FmSynth synth;
    synth.setParam(c.param, c.coarse);
    synth.noteOn(69, 100, 0);
    constexpr int kFrames = 100;
    renderBlock(synth, kFrames);
    const FmVoice& v = voice(synth, 0);
    const double modulatorRatio = c.param == FmSynth::ModulatorCoarse ? c.ratio : 1.0;
    const double carrierRatio = c.param == FmSynth::CarrierCoarse ? c.ratio : 1.0;
    // The phase is not wrapped: ratio 17 gives 100 x 440 x 17 = 748000. Wrapping it in the voice
    // would break this check.
    EXPECT_NEAR(v.modulatorPhase - kFirstNoise, kFrames * 440.0 * modulatorRatio, 1e-6);
    EXPECT_NEAR(v.carrierPhase - kFirstNoise, kFrames * 440.0 * carrierRatio, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Coarse, FmRatioTest,
                         ::testing::Values(RatioCase{FmSynth::ModulatorCoarse, 0.0f, 1.0},
                                           RatioCase{FmSynth::ModulatorCoarse, 0.5f, 17.0},
                                           RatioCase{FmSynth::ModulatorCoarse, 1.0f, 33.0},
                                           RatioCase{FmSynth::CarrierCoarse, 0.5f, 17.0},
                                           RatioCase{FmSynth::CarrierCoarse, 1.0f, 33.0}));

TEST_F(FmSynthTest, ModulatorWithZeroRatioStaysAtItsStartPhase) {
    FmSynth synth;
    synth.setParam(FmSynth::ModulatorFine, 0.0f);
    synth.setParam(FmSynth::ModulationDepth, 1.0f);
    synth.noteOn(60, 100, 0);
    renderBlock(synth, 500);
    // Exact equality works because the guard constant times the note frequency is far below the
    // spacing of doubles near 0.87, so each addition leaves the phase as it was.
    EXPECT_EQ(voice(synth, 0).modulatorPhase, kFirstNoise);
    EXPECT_GT(voice(synth, 0).carrierPhase, kFirstNoise);
}

TEST_F(FmSynthTest, EachVoiceStartDrawsOneNoiseValue) {
    FmSynth synth;
    // The setting maps to 1 + 15x voices, so 2/15 gives 3.
    synth.setParam(FmSynth::VoiceCount, 2.0f / 15.0f);  // three unison voices
    synth.setParam(FmSynth::ModulationDepth, 0.5f);
    synth.noteOn(60, 100, 0);
    synth.noteOn(64, 100, 10);
    renderBlock(synth, 100);
    // Two notes of three voices make six draws from the shared seed. An extra draw per voice,
    // operator or frame would leave a different seed.
    EXPECT_EQ(DspContext::current().noiseSeed, seedAfterDraws(6));
    // The three voices of the first note started in pool order from consecutive draws.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(voice(synth, i).note, 60);
    EXPECT_EQ(voice(synth, 3).note, 64);
}

TEST_F(FmSynthTest, VelocityDoesNotChangeTheSound) {
    std::vector<StereoBlock> renders;
    for (int velocity : {1, 127}) {
        // Voice starts consume noise, so the seed is reset for each render. Otherwise the second
        // one would start at another phase and the exact comparison would fail.
        DspContext::current().noiseSeed = 1;
        FmSynth synth;
        synth.setParam(FmSynth::ModulationDepth, 0.7f);
        synth.setParam(FmSynth::ModulatorCoarse, 0.1f);
        synth.setParam(FmSynth::CarrierFeedback, 0.3f);
        synth.noteOn(57, velocity, 3);
        synth.noteOff(57, 900);
        renders.push_back(renderBlock(synth, 1000));
    }
    EXPECT_EQ(renders[0].left, renders[1].left);
    EXPECT_EQ(renders[0].right, renders[1].right);
}

TEST_F(FmSynthTest, VoiceEndsInTheFrameItsCarrierEnvelopeFinishes) {
    constexpr int kRelease = 300;
    // When the release ends, from a reference envelope released at the same frame.
    Envelope reference;
    reference.trigger(1.0f, 5.0f, 0.75f, 1.5f);
    for (int i = 0; i < kRelease; ++i) reference.advance();
    reference.noteOff();
    int releaseFrames = 0;
    while (reference.state != EnvelopeState::Finished) {
        reference.advance();
        ++releaseFrames;
    }
    // 1.5 ms is 66.15 frames at 44100 Hz, so the 67th step is the first to reach the end.
    ASSERT_EQ(releaseFrames, 67);
    // Frame 300 is rendered before the first release step, so the 67th step happens in frame 366,
    // hence the minus one.
    const int lastFrame = kRelease + releaseFrames - 1;

    FmSynth synth;
    // A long modulator release must not keep the voice alive.
    synth.setParam(FmSynth::ModulatorRelease, 1.0f);
    synth.noteOn(69, 100, 0);
    synth.noteOff(69, kRelease);
    constexpr int kBlock = 400;
    const StereoBlock out = renderBlock(synth, kBlock);

    // The sample is written before the envelope step that ends the voice, so the last frame still
    // sounds.
    EXPECT_NE(out.left[lastFrame], 0.0f);
    for (int i = lastFrame + 1; i < kBlock; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    FmVoice& first = voice(synth, 0);
    EXPECT_FALSE(first.active);
    // Nothing after the envelope step ran in the last frame: the vibrato moved lastFrame times.
    EXPECT_NEAR(first.vibratoPhase, lastFrame * 7.0 / 44100.0, 1e-12);

    // The freed voice takes the next note; the second voice of the pool stays unused.
    synth.noteOn(81, 100, 50);
    const StereoBlock next = renderBlock(synth, 100);
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.note, 81);
    EXPECT_FALSE(voice(synth, 1).active);
    // The note starts at frame 50 of this block. That frame is not checked, since the attack and
    // the sine both begin there close to zero.
    EXPECT_EQ(next.left[49], 0.0f);
    EXPECT_NE(next.left[51], 0.0f);
}

TEST_F(FmSynthTest, SecondNoteOffRestartsBothReleasesFromTheirLevels) {
    FmSynth synth;
    synth.setParam(FmSynth::ModulatorRelease, 0.5f);
    synth.setParam(FmSynth::CarrierRelease, 0.5f);
    synth.noteOn(60, 100, 0);
    synth.noteOff(60, 400);
    renderBlock(synth, 1000);
    const FmVoice& v = voice(synth, 0);
    // v refers to the live voice, so both levels are copied before the second note-off changes the
    // envelopes.
    const double modulatorLevel = v.modulatorEnvelope.value();
    const double carrierLevel = v.carrierEnvelope.value();
    synth.noteOff(60, 0);
    // One frame is enough to apply the note-off at frame 0. The releases last 1251 ms, so both
    // envelopes are still far from their end.
    renderBlock(synth, 1);
    EXPECT_FLOAT_EQ(v.modulatorEnvelope.releaseLevel, static_cast<float>(modulatorLevel));
    EXPECT_FLOAT_EQ(v.carrierEnvelope.releaseLevel, static_cast<float>(carrierLevel));
    EXPECT_LT(v.carrierEnvelope.position, 0.03f);
}

TEST_F(FmSynthTest, PitchOffsetOfOneHalfRaisesAnOctave) {
    std::vector<StereoBlock> renders;
    // The offset spans 24 semitones, so 0.5 adds 12 and note 57 lands on 69. The sum is exact,
    // which allows comparing samples for equality.
    for (auto [note, offset] : {std::pair{69, 0.0f}, std::pair{57, 0.5f}}) {
        DspContext::current().noiseSeed = 1;
        FmSynth synth;
        synth.setParam(FmSynth::ModulationDepth, 0.4f);
        synth.setParam(FmSynth::PitchOffset, offset);
        synth.noteOn(note, 100, 0);
        renders.push_back(renderBlock(synth, 2000));
    }
    EXPECT_EQ(renders[0].left, renders[1].left);
}

TEST_F(FmSynthTest, PitchOffsetBendsASoundingNoteAtTheNextBlock) {
    FmSynth synth;
    synth.noteOn(57, 100, 0);
    renderBlock(synth, 100);
    const FmVoice& v = voice(synth, 0);
    // This is a copy, as the second render moves the phase on. The pitch is changed between
    // blocks, so the second 100 frames should add 440 each instead of 220.
    const double before = v.carrierPhase;
    EXPECT_NEAR(before - kFirstNoise, 100 * 220.0, 1e-6);
    synth.setParam(FmSynth::PitchOffset, 0.5f);
    renderBlock(synth, 100);
    EXPECT_NEAR(v.carrierPhase - before, 100 * 440.0, 1e-6);
}

TEST_F(FmSynthTest, ParameterTableMatchesTheDevice) {
    const auto table = FmSynth::params();
    // The enumerators index the table, so a parameter inserted in the middle shifts the ones after
    // it; the names below catch that.
    ASSERT_EQ(table.size(), 24u);
    EXPECT_EQ(table[FmSynth::ModulationDepth].name, "modulationDepth");
    EXPECT_EQ(table[FmSynth::MasterVolume].name, "masterVolume");
    EXPECT_EQ(table[FmSynth::VoiceCount].name, "voiceCount");
    EXPECT_EQ(table[FmSynth::PitchOffset].name, "pitchOffset");
    FmSynth synth;
    // 0.0283 is the square root of 4/5000, which the time curve turns into the 5 ms decay used by
    // the reference envelopes above. The release setting 0.01 likewise gives 1.5 ms.
    EXPECT_NEAR(synth.getParam(FmSynth::CarrierDecay), 0.0283, 1e-4);
    EXPECT_FLOAT_EQ(synth.getParam(FmSynth::CarrierRelease), 0.01f);
    EXPECT_EQ(table[FmSynth::CarrierAttack].toPhysical(1.0f), 5001.0);
}
