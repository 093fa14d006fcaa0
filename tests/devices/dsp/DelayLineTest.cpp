/*
 * Checks how a delay line turns milliseconds into a cell count, when resizing clears it, and how
 * many frames a sample takes to come out. A read returns the cell at the current position without
 * moving it; a write stores there, then steps on and wraps at the length, so the delay depends on
 * the order of the two calls. The cell count comes from the shared sample rate, and counts given
 * without a rate, such as 88 cells for 2 ms, hold at 44100 Hz.
 */
#include <gtest/gtest.h>

#include "devices/DspContext.h"
#include "devices/dsp/DelayLine.h"

namespace {
// Writes exactly one full turn, so the position ends where it began. From position 0, cell i then
// holds start + i.
void fill(DelayLine& line, float start) {
    for (int i = 0; i < line.length; ++i) line.write(start + i);
}

// Looks at the cells directly, since read() shows only the one at the current position.
bool isEmpty(const DelayLine& line) {
    for (int i = 0; i < line.length; ++i)
        if (line.buffer[i] != 0.0f) return false;
    return true;
}
}  // namespace

TEST(DelayLine, NewLineHasOneZeroedCell) {
    DelayLine line;
    EXPECT_EQ(line.length, 1);
    EXPECT_EQ(line.position, 0);
    EXPECT_EQ(line.read(), 0.0f);
    line.write(0.75f);
    EXPECT_EQ(line.read(), 0.75f);  // one cell: the sample just written
    EXPECT_EQ(line.position, 0);
}

TEST(DelayLine, LengthInCellsFromMilliseconds) {
    struct Case {
        double sampleRate;
        float milliseconds;
        int cells;
    };
    const Case cases[] = {
        {44100.0, 0.0f, 1},
        {44100.0, 0.01f, 1},  // 0.441 rounds to 0, raised to the minimum of one
        {44100.0, -5.0f, 1},
        {44100.0, 0.0340f, 1},  // 1.4994
        {44100.0, 0.0341f, 2},  // 1.50381
        {44100.0, 2.0f, 88},    // 88.2
        {44100.0, 1000.0f, 44100},
        {44100.0, 375.0f, 16538},  // 16537.5: halves go to even
        {44100.0, 125.0f, 5512},   // 5512.5
        {44100.0, 25.0f, 1102},    // 1102.5
        {48000.0, 2.0f, 96},
        {22050.0, 10.1f, 223},  // 222.705
    };
    for (const Case& c : cases) {
        // The rate goes in before the line is sized because it decides the count: 2 ms gives 88
        // cells at 44100 Hz but 96 at 48000 Hz.
        DspContext::current().sampleRate = c.sampleRate;
        DelayLine line;
        line.setLength(c.milliseconds);
        EXPECT_EQ(line.length, c.cells) << c.milliseconds << " ms at " << c.sampleRate << " Hz";
        EXPECT_TRUE(isEmpty(line));
    }
}

TEST(DelayLine, UnchangedLengthKeepsContentsAndPosition) {
    DelayLine line;
    line.setLength(2.0f);
    ASSERT_EQ(line.length, 88);
    fill(line, 1.0f);
    // Overwrites cell 0 and leaves the position at 1, so a reset or a clear by setLength() would
    // show.
    line.write(-1.0f);
    const int position = line.position;
    line.setLength(2.0f);
    line.setLength(2.005f);  // 88.42: still 88 cells
    EXPECT_EQ(line.length, 88);
    EXPECT_EQ(line.position, position);
    EXPECT_EQ(line.buffer[0], -1.0f);
    EXPECT_EQ(line.buffer[1], 2.0f);
    EXPECT_EQ(line.read(), 2.0f);
}

TEST(DelayLine, ChangedLengthClearsTheLine) {
    DelayLine line;
    line.setLength(2.0f);
    fill(line, 1.0f);
    line.write(5.0f);
    line.setLength(2.02f);  // 89.08 cells
    EXPECT_EQ(line.length, 89);
    EXPECT_EQ(line.position, 0);
    EXPECT_TRUE(isEmpty(line));
    fill(line, 1.0f);
    line.write(5.0f);
    line.setLength(2.0f);
    EXPECT_EQ(line.length, 88);
    EXPECT_EQ(line.position, 0);
    EXPECT_TRUE(isEmpty(line));
}

// The impulse goes into cell 0, and 88 frames later the position is back there. Reading first
// finds it at frame 88; writing first moves the position on before the read, so it is found at
// frame 87.
TEST(DelayLine, DelayDependsOnReadWriteOrder) {
    struct Case {
        float milliseconds;
        bool readFirst;
        int expectedDelay;
    };
    const Case cases[] = {
        {2.0f, true, 88},
        {2.0f, false, 87},
        {0.0f, true, 1},
        {0.0f, false, 0},
    };
    for (const Case& c : cases) {
        DelayLine line;
        line.setLength(c.milliseconds);
        int heardAt = -1;
        for (int frame = 0; frame < 200 && heardAt < 0; ++frame) {
            const float in = frame == 0 ? 1.0f : 0.0f;
            float out;
            if (c.readFirst) {
                out = line.read();
                line.write(in);
            } else {
                line.write(in);
                out = line.read();
            }
            if (out == 1.0f) heardAt = frame;
        }
        EXPECT_EQ(heardAt, c.expectedDelay) << c.milliseconds << " ms, read first: " << c.readFirst;
    }
}

TEST(DelayLine, WrapsAroundKeepingEveryCell) {
    DelayLine line;
    line.setLength(0.1f);  // 4.41 -> 4 cells
    ASSERT_EQ(line.length, 4);
    for (int i = 0; i < 11; ++i) {
        if (i >= 4) {
            EXPECT_EQ(line.read(), static_cast<float>(i - 4));
        }
        line.write(static_cast<float>(i));
        EXPECT_GE(line.position, 0);
        EXPECT_LT(line.position, 4);
    }
    EXPECT_EQ(line.position, 11 % 4);
}
