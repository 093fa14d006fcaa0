#pragma once
// Writes the notes of tracks as patterns of one bar and order lists naming them, for each track
// whose notes lie on a row grid (GridFitter); the other tracks are left to raw events.
#include <string>
#include <vector>

#include "engine/SongData.h"
#include "songc/format/SongClock.h"

class PatternWriter {
public:
    // Patterns are named after trackNames; tracks marked in rawEvents are left out.
    PatternWriter(const SongData& song, const SongClock& clock, const std::vector<bool>& rawEvents,
                  const std::vector<std::string>& trackNames);

    // The rows per beat most grids use, which the song section states.
    int rowsPerBeat() const { return songRowsPerBeat; }
    // The entries of the patterns section, empty when no track has a grid.
    const std::string& patterns() const { return patternText; }
    // Whether the track's notes are written as an order list, and the list.
    bool hasOrder(std::size_t track) const { return gridded[track]; }
    const std::vector<std::string>& order(std::size_t track) const { return orders[track]; }

private:
    int songRowsPerBeat = 0;
    std::string patternText;
    std::vector<bool> gridded;
    std::vector<std::vector<std::string>> orders;
};
