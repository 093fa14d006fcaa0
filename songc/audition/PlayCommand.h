#pragma once
// `songc play`: plays a song, or a range of it, in real time through the player's audio output,
// Escape handling and clock. With loop the range repeats; with watch a change of the source or
// of one of its samples compiles it again and starts the new version from the range's start,
// while a version that does not compile leaves the last good one playing.
#include <memory>
#include <string>
#include <vector>

#include "songc/audition/RenderOptions.h"

class SongStream;

class PlayCommand {
public:
    explicit PlayCommand(RenderOptions options) : options(std::move(options)) {}

    // The exit status: 0, or 1 after one line on stderr saying what failed.
    int run();

private:
    // Compiles the song and prepares its stream (prerolled to the range's start); throws.
    std::unique_ptr<SongStream> prepare();

    RenderOptions options;
    std::vector<std::string> inputs;  // the files of the last song that compiled
    int sampleRate = 0;
    double seconds = 0.0;  // of the range
};
