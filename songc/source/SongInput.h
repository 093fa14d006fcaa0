#pragma once
// A song as `songc render` and `songc play` take it: a source, compiled here, or a ready blob,
// checked by the loader. Holds the blob the engine plays, the track names (a blob has none, so
// its tracks are called track0, track1, ... and master, as `songc dump` names them), the bar
// length for positions and every file read, for watching.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Song.h"
#include "engine/SongData.h"
#include "songc/audition/PlayRange.h"
#include "songc/source/Diagnostics.h"

class SongInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SongInput {
public:
    // Throws SourceError for a source that does not compile, SongInputError for a file that
    // cannot be read or a blob the loader rejects. Warnings go to diagnostics.
    SongInput(const std::string& path, Diagnostics& diagnostics);

    static bool isSource(const std::string& path);

    // The frames that --from and --to select (empty texts: the whole song, to its exported end).
    PlayRange range(const std::string& fromText, const std::string& toText) const;

    // Loads blob into the engine as the player does at start (in a fresh audio context of its
    // own, whatever compiling or checking the song drew from the process's noise source).
    static std::unique_ptr<Song> load(const std::vector<std::uint8_t>& blob);

    SongData data;
    std::vector<std::uint8_t> blob;
    std::vector<std::string> trackNames;
    int beatsPerBar = 4;
    std::vector<std::string> inputFiles;
};
