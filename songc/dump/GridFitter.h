#pragma once
// Finds the row grid that timed notes lie on: the coarsest number of rows per beat, of those a
// source is written with, on which every time falls exactly on a row. The dumper fits a track's
// event frames, the MIDI importer its notes' ticks, so both write the same grids.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "songc/format/SongClock.h"

class GridFitter {
public:
    // The rows per beat tried, coarsest first.
    static constexpr std::array<int, 14> kRowGrids = {1,  2,  3,  4,  6,  8,  12,
                                                      16, 24, 32, 48, 64, 96, 192};

    struct Fit {
        int rowsPerBeat = 0;
        std::vector<std::int64_t> rows;  // the row of each time, in the order given
    };

    // The row of a frame on a grid of rowsPerBeat, or nullopt when no row of it is that frame.
    static std::optional<std::int64_t> frameRow(const SongClock& clock, std::int64_t frame,
                                                int rowsPerBeat);
    // The coarsest grid every frame lies on; nullopt when none does.
    static std::optional<Fit> fitFrames(const SongClock& clock,
                                        std::span<const std::int64_t> frames);
    // The coarsest grid every tick (of ticksPerBeat per beat) lies on; nullopt when none does.
    static std::optional<Fit> fitTicks(std::span<const std::int64_t> ticks, int ticksPerBeat);

private:
    template <class RowAt>
    static std::optional<Fit> fit(std::size_t count, RowAt rowAt);
};
