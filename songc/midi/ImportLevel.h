#pragma once
// The loudest sample of a song source played whole: compiled and rendered once in the export's
// blocks, as `songc render` does, keeping only the peak of the master's two channels. The MIDI
// importer sets its master volume from it.
#include <string>

class ImportLevel {
public:
    // The peak as a linear level (1 is full scale). fileName names the source in errors;
    // relative sample paths are read from baseDir. Throws SourceError when it does not compile.
    static double renderPeak(const std::string& source, const std::string& fileName,
                             const std::string& baseDir);
};
