#pragma once
// What `songc render` and `songc play` were asked for on the command line.
#include <string>
#include <vector>

struct RenderOptions {
    std::string song;
    std::string output;    // render: the file, "-" for standard output; empty with stems only
    std::string stemsDir;  // render: one file per track in this folder
    std::string format;    // render: s16, s24 or f32; empty for the container's default
    std::string from, to;  // empty: the song's start, its end
    std::vector<std::string> solo, mute;  // track names
    bool loop = false;                    // play: repeat the range
    bool watch = false;
    bool watchRestart = false;  // play --watch=restart: each version from the range's start
    bool exact = false;         // render the whole prefix before --from, not a warm pre-roll
    std::string preroll = "4";  // seconds rendered before --from after a warm start
    // play --watch: the pre-roll of each saved version, so that an edit is heard at once; the
    // same as preroll when --preroll is given.
    std::string restartPreroll = "2";
    int latencyMs = 100;  // play: the audio ring's length
};
