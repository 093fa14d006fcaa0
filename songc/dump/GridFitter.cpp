/*
 * Tries the grids from coarse to fine and takes the first on which every time has an exact row.
 * Frames and ticks share that search and differ only in the function that turns a time into a row.
 */
#include "songc/dump/GridFitter.h"

#include "songc/format/Rational.h"

std::optional<std::int64_t> GridFitter::frameRow(const SongClock& clock, std::int64_t frame,
                                                 int rowsPerBeat) {
    // At tempo 120 and 48000 Hz, frame 6000 on 4 rows per beat gives row 1. The wide type keeps
    // the products from overflowing.
    const std::int64_t row =
        divideRoundEven(static_cast<__int128>(frame) * rowsPerBeat * clock.tempo,
                        static_cast<__int128>(60) * clock.sampleRate);
    // The rounded row is only a candidate: frame 6001 also rounds to row 1, but that row lies at
    // 6000, so it is refused.
    if (clock.frameAtBeat(Rational(row, rowsPerBeat)) != frame) return std::nullopt;
    return row;
}

template <class RowAt>
std::optional<GridFitter::Fit> GridFitter::fit(std::size_t count, RowAt rowAt) {
    Fit found;
    found.rows.resize(count);
    for (int q : kRowGrids) {
        bool fits = true;
        // Rows left by a grid that failed are overwritten by the next one.
        for (std::size_t i = 0; i < count && fits; ++i) {
            const std::optional<std::int64_t> row = rowAt(i, q);
            fits = row.has_value();
            if (fits) found.rows[i] = *row;
        }
        if (fits) {
            found.rowsPerBeat = q;
            return found;
        }
    }
    return std::nullopt;
}

std::optional<GridFitter::Fit> GridFitter::fitFrames(const SongClock& clock,
                                                     std::span<const std::int64_t> frames) {
    return fit(frames.size(), [&](std::size_t i, int q) { return frameRow(clock, frames[i], q); });
}

std::optional<GridFitter::Fit> GridFitter::fitTicks(std::span<const std::int64_t> ticks,
                                                    int ticksPerBeat) {
    return fit(ticks.size(), [&](std::size_t i, int q) -> std::optional<std::int64_t> {
        // With 480 ticks per beat, tick 160 fails on 1 and 2 rows per beat and is row 1 on 3.
        if (ticks[i] * q % ticksPerBeat != 0) return std::nullopt;
        return ticks[i] * q / ticksPerBeat;
    });
}
