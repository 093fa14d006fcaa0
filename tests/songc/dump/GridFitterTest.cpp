// GridFitter: the coarsest row grid that timed notes lie on, for ticks and for frames.
#include "songc/dump/GridFitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

TEST(GridFitter, TicksTakeTheCoarsestGridTheyAllLieOn) {
    const struct Case {
        std::vector<std::int64_t> ticks;
        int ticksPerBeat;
        std::optional<int> rowsPerBeat;
        std::vector<std::int64_t> rows;
    } cases[] = {
        {{}, 480, 1, {}},
        {{0, 480, 1440}, 480, 1, {0, 1, 3}},
        {{0, 240, 480}, 480, 2, {0, 1, 2}},
        {{160, 240}, 480, 6, {2, 3}},  // a triplet and an eighth: neither 2 nor 3 holds both
        {{5}, 960, 192, {1}},          // the finest grid
        {{7}, 960, std::nullopt, {}},  // between the finest grid's rows
        {{0, 1}, 96, 96, {0, 1}},      // one tick of 96 per beat is a row of the 96 grid
        {{96 * 100000000LL}, 96, 1, {100000000}},
    };
    for (const Case& c : cases) {
        const std::optional<GridFitter::Fit> fit = GridFitter::fitTicks(c.ticks, c.ticksPerBeat);
        ASSERT_EQ(fit.has_value(), c.rowsPerBeat.has_value()) << c.ticks.size();
        if (!fit) continue;
        EXPECT_EQ(fit->rowsPerBeat, *c.rowsPerBeat);
        EXPECT_EQ(fit->rows, c.rows);
    }
}

TEST(GridFitter, FramesFitWhereTheClockGivesTheSameFrameBack) {
    // 110 beats per minute at 44100 Hz: a beat is 24054.54... frames, rounded per position.
    const SongClock clock(110, 44100);
    const std::int64_t beat = clock.frameAtBeat(Rational(1));
    const std::int64_t third = clock.frameAtBeat(Rational(1, 3));
    EXPECT_EQ(GridFitter::frameRow(clock, beat, 1), 1);
    EXPECT_EQ(GridFitter::frameRow(clock, beat + 1, 1), std::nullopt);
    EXPECT_EQ(GridFitter::frameRow(clock, third, 1), std::nullopt);
    EXPECT_EQ(GridFitter::frameRow(clock, third, 3), 1);

    const std::vector<std::int64_t> frames = {0, third, clock.frameAtBeat(Rational(2))};
    const std::optional<GridFitter::Fit> fit = GridFitter::fitFrames(clock, frames);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->rowsPerBeat, 3);
    EXPECT_EQ(fit->rows, (std::vector<std::int64_t>{0, 1, 6}));
    EXPECT_FALSE(GridFitter::fitFrames(clock, std::vector<std::int64_t>{0, beat + 1}));
}
