/*
 * Drives an attack, decay, sustain and release envelope through its states and checks stage
 * lengths, level curves and restarts. trigger() stores the settings and starts the attack,
 * advance() adds one sample's time in milliseconds to the position and changes state once a stage
 * time is reached, and value() computes the level from state and position. noteOff() stores that
 * level and starts the release from it. Sustain is held until then, and a finished envelope stays
 * put until one of the two starts it again.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "devices/DspContext.h"
#include "devices/dsp/Envelope.h"

namespace {
// Number of advance() calls the envelope spends in its current stage.
int advancesInStage(Envelope& envelope, int limit = 1000000) {
    // The call that leaves the stage is counted too. The limit ends the loop for a stage that
    // advance() does not leave, such as Sustain.
    const EnvelopeState stage = envelope.state;
    int count = 0;
    while (envelope.state == stage && count < limit) {
        envelope.advance();
        ++count;
    }
    return count;
}

// Times are in milliseconds and sustain is a level. Each count is the stage time in steps of 1000
// / sampleRate, less what the stage before carried over, rounded up. At 44100 Hz a 1 ms attack is
// 44.1 steps, so 45 calls; 0.9 step is carried over, and a 5 ms decay needs 220.5 - 0.9 = 219.6,
// so 220.
struct StageCase {
    double sampleRate;
    float attack, decay, sustain, release;
    int attackAdvances, decayAdvances, releaseAdvances;
};
}  // namespace

class EnvelopeStages : public testing::TestWithParam<StageCase> {};

TEST_P(EnvelopeStages, LastTheExpectedNumberOfAdvances) {
    const StageCase& c = GetParam();
    DspContext::current().sampleRate = c.sampleRate;
    Envelope envelope;
    envelope.trigger(c.attack, c.decay, c.sustain, c.release);
    EXPECT_EQ(envelope.value(), 0.0);

    EXPECT_EQ(advancesInStage(envelope), c.attackAdvances);
    ASSERT_EQ(envelope.state, EnvelopeState::Decay);
    // The time beyond the end of the attack is carried into the decay.
    const double step = 1000.0 / c.sampleRate;
    EXPECT_NEAR(envelope.position, c.attackAdvances * step - c.attack, 1e-4);

    EXPECT_EQ(advancesInStage(envelope), c.decayAdvances);
    ASSERT_EQ(envelope.state, EnvelopeState::Sustain);
    const float frozen = envelope.position;
    for (int i = 0; i < 10000; ++i) envelope.advance();
    EXPECT_EQ(envelope.state, EnvelopeState::Sustain);
    EXPECT_EQ(envelope.position, frozen);
    EXPECT_DOUBLE_EQ(envelope.value(), c.sustain);

    envelope.noteOff();
    EXPECT_FLOAT_EQ(envelope.releaseLevel, c.sustain);
    // The release starts at position 0, not at the frozen one, so nothing is carried into it: 1.5
    // ms is 66.15 steps and takes 67 calls.
    EXPECT_EQ(advancesInStage(envelope), c.releaseAdvances);
    EXPECT_EQ(envelope.state, EnvelopeState::Finished);
    EXPECT_EQ(envelope.value(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Envelope, EnvelopeStages,
                         testing::Values(
                             // The initial settings at 44100 Hz.
                             StageCase{44100.0, 1.0f, 5.0f, 0.5f, 1.5f, 45, 220, 67},
                             StageCase{22050.0, 10.0f, 20.0f, 0.25f, 3.0f, 221, 441, 67},
                             StageCase{48000.0, 2.01f, 0.5f, 1.0f, 10.01f, 97, 24, 481}));

TEST(Envelope, InitialSettingsAndUntriggeredEnvelopeStaysSilent) {
    Envelope envelope;
    EXPECT_EQ(envelope.state, EnvelopeState::Finished);
    EXPECT_EQ(envelope.attack, 1.0f);
    EXPECT_EQ(envelope.decay, 5.0f);
    EXPECT_EQ(envelope.sustain, 0.5f);
    EXPECT_EQ(envelope.release, 1.5f);
    // A value other than 0 shows that advance() leaves the position alone when the envelope is
    // finished.
    envelope.position = 0.25f;
    for (int i = 0; i < 1000; ++i) envelope.advance();
    EXPECT_EQ(envelope.state, EnvelopeState::Finished);
    EXPECT_EQ(envelope.position, 0.25f);
    EXPECT_EQ(envelope.value(), 0.0);
}

// The attack is linear. The decay falls from 1 to sustain and the release from the release level
// to 0, both with the square of the remaining share of the stage: 2.5 ms into a 10 ms release
// leaves 0.75 * 0.75 = 0.5625 of the level.
TEST(Envelope, LevelCurvesPerStage) {
    struct Case {
        EnvelopeState state;
        float position;
        double expected;
    };
    // attack 10 ms, decay 10 ms, sustain 0.2, release 10 ms, release level 0.8.
    const Case cases[] = {
        {EnvelopeState::Attack, 2.5f, 0.25},
        {EnvelopeState::Attack, 10.0f, 1.0},
        {EnvelopeState::Decay, 0.0f, 1.0},
        {EnvelopeState::Decay, 5.0f, 0.25 + 0.2 * 0.75},  // (1 - 0.5)^2 = 0.25 of the way
        {EnvelopeState::Decay, 10.0f, 0.2},
        {EnvelopeState::Sustain, 3.0f, 0.2},
        {EnvelopeState::Release, 0.0f, 0.8},
        {EnvelopeState::Release, 2.5f, 0.8 * 0.5625},
        {EnvelopeState::Finished, 2.5f, 0.0},
        {static_cast<EnvelopeState>(9), 2.5f, 0.0},
    };
    for (const Case& c : cases) {
        Envelope envelope;
        envelope.trigger(10.0f, 10.0f, 0.2f, 10.0f);
        envelope.releaseLevel = 0.8f;
        envelope.state = c.state;
        envelope.position = c.position;
        EXPECT_NEAR(envelope.value(), c.expected, 1e-7)
            << "state " << static_cast<int>(c.state) << " position " << c.position;
    }
}

TEST(Envelope, NoteOffReleasesFromTheLevelReachedInEveryState) {
    struct Case {
        const char* name;
        int advancesBeforeNoteOff;  // with attack 10, decay 10, sustain 0.3 at 44100 Hz
        EnvelopeState stateBefore;
        double expectedLevel;
        double tolerance;
    };
    const Case cases[] = {
        {"halfway through the attack", 220, EnvelopeState::Attack, 0.5, 0.01},
        {"inside the decay", 441 + 110, EnvelopeState::Decay, 0.3 + 0.7 * 0.5625, 0.02},
        {"sustain", 2000, EnvelopeState::Sustain, 0.3, 1e-7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope envelope;
        envelope.trigger(10.0f, 10.0f, 0.3f, 10.0f);
        for (int i = 0; i < c.advancesBeforeNoteOff; ++i) envelope.advance();
        ASSERT_EQ(envelope.state, c.stateBefore);
        // Must be read before noteOff(), which puts the position back to 0.
        const double level = envelope.value();
        envelope.noteOff();
        EXPECT_EQ(envelope.state, EnvelopeState::Release);
        EXPECT_EQ(envelope.position, 0.0f);
        EXPECT_EQ(envelope.releaseLevel, static_cast<float>(level));
        EXPECT_NEAR(envelope.releaseLevel, c.expectedLevel, c.tolerance);
        EXPECT_EQ(envelope.value(), envelope.releaseLevel);
    }
}

TEST(Envelope, SecondNoteOffRestartsTheReleaseFromItsCurrentLevel) {
    Envelope envelope;
    // With sustain 1 the decay is flat, so the first release starts from 1. Its 10.01 ms are
    // 441.44 steps, which gives 442 calls without hanging on rounding, as exactly 441 steps would.
    envelope.trigger(1.0f, 1.0f, 1.0f, 10.01f);
    for (int i = 0; i < 200; ++i) envelope.advance();
    envelope.noteOff();
    ASSERT_FLOAT_EQ(envelope.releaseLevel, 1.0f);
    for (int i = 0; i < 110; ++i) envelope.advance();  // about a quarter of the release
    const double level = envelope.value();
    EXPECT_NEAR(level, 0.5625, 0.01);
    envelope.noteOff();
    EXPECT_EQ(envelope.state, EnvelopeState::Release);
    EXPECT_EQ(envelope.position, 0.0f);
    EXPECT_EQ(envelope.releaseLevel, static_cast<float>(level));
    // A full release time again from here.
    EXPECT_EQ(advancesInStage(envelope), 442);
}

TEST(Envelope, NoteOffWhenFinishedReleasesSilenceThenFinishesAgain) {
    Envelope envelope;
    envelope.noteOff();
    EXPECT_EQ(envelope.state, EnvelopeState::Release);
    EXPECT_EQ(envelope.releaseLevel, 0.0f);
    int advances = 0;
    while (envelope.state == EnvelopeState::Release) {
        EXPECT_EQ(envelope.value(), 0.0);
        envelope.advance();
        ++advances;
    }
    EXPECT_EQ(advances, 67);  // the initial 1.5 ms release
    EXPECT_EQ(envelope.state, EnvelopeState::Finished);
    const float position = envelope.position;
    envelope.advance();
    EXPECT_EQ(envelope.position, position);
}

// A level of 0 does not end the envelope, so silence cannot be taken as a sign that it has
// finished.
TEST(Envelope, ZeroSustainHoldsSilentlyUntilNoteOff) {
    Envelope envelope;
    envelope.trigger(1.0f, 1.0f, 0.0f, 1.0f);
    for (int i = 0; i < 100000; ++i) envelope.advance();
    EXPECT_EQ(envelope.state, EnvelopeState::Sustain);
    EXPECT_EQ(envelope.value(), 0.0);
    envelope.noteOff();
    EXPECT_EQ(envelope.state, EnvelopeState::Release);
}

// trigger() may interrupt a release: the level drops straight to 0 instead of rising from where
// the release stood. 20 calls are 0.45 ms of the 5 ms release, so it is still running here.
TEST(Envelope, TriggerRestartsTheAttackFromZeroWithoutTouchingTheReleaseLevel) {
    Envelope envelope;
    envelope.trigger(1.0f, 1.0f, 0.7f, 5.0f);
    for (int i = 0; i < 200; ++i) envelope.advance();
    envelope.noteOff();
    for (int i = 0; i < 20; ++i) envelope.advance();
    const float releaseLevel = envelope.releaseLevel;
    envelope.trigger(2.0f, 3.0f, 0.4f, 6.0f);
    EXPECT_EQ(envelope.state, EnvelopeState::Attack);
    EXPECT_EQ(envelope.position, 0.0f);
    EXPECT_EQ(envelope.value(), 0.0);
    EXPECT_EQ(envelope.releaseLevel, releaseLevel);
    EXPECT_EQ(envelope.attack, 2.0f);
    EXPECT_EQ(envelope.decay, 3.0f);
    EXPECT_EQ(envelope.sustain, 0.4f);
    EXPECT_EQ(envelope.release, 6.0f);
}

// Ordered comparisons with NaN are false, so the position never counts as past the attack time.
TEST(Envelope, ANaNStageTimeNeverEndsTheStage) {
    Envelope envelope;
    envelope.trigger(std::nanf(""), 1.0f, 0.5f, 1.0f);
    for (int i = 0; i < 1000; ++i) envelope.advance();
    EXPECT_EQ(envelope.state, EnvelopeState::Attack);
}
