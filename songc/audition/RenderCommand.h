#pragma once
// `songc render`: renders a song, or a range of it, into a file (or standard output) and, on
// request, one stem per track, all from one pass of the engine. With watch it renders again
// whenever the source or one of its samples changes, until Escape or Ctrl-C. Escape or a stop
// signal during a render stops it at once and leaves no file; a render that clipped says so.
#include <string>
#include <vector>

#include "songc/audition/RenderOptions.h"

class RenderCommand {
public:
    explicit RenderCommand(RenderOptions options) : options(std::move(options)) {}

    // The exit status: 0, or 1 after one line on stderr saying what failed.
    int run();

private:
    // Compiles and renders once; throws on any failure, leaving no file behind.
    void renderOnce();

    RenderOptions options;
    std::vector<std::string> inputs;  // the files of the last song that compiled
};
