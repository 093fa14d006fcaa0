#pragma once
// Compiles a song source (YAML, described in docs/song-format.md) into song records: tracks
// and devices by name, parameters through the kinds' tables, notes from patterns and order
// lists, automation in beats, sampler recordings from audio files.
#include <string>
#include <vector>

#include "engine/SongData.h"
#include "songc/source/Diagnostics.h"

class SongCompiler {
public:
    explicit SongCompiler(Diagnostics& diagnostics) : diagnostics(diagnostics) {}

    // Throws SourceError at the first error; warnings go to the diagnostics.
    SongData compileFile(const std::string& path);
    // fileName names the source in messages; relative sample paths are resolved against baseDir.
    SongData compileText(const std::string& text, const std::string& fileName,
                         const std::string& baseDir);

    // Every file the last compilation read (the source and its samples).
    const std::vector<std::string>& inputFiles() const { return inputs; }
    // The track names of the last compilation, in track order.
    const std::vector<std::string>& trackNames() const { return names; }
    // The beats of a bar in the last compilation.
    int beatsPerBar() const { return bar; }

private:
    Diagnostics& diagnostics;
    std::vector<std::string> inputs;
    std::vector<std::string> names;
    int bar = 4;
};
