// Fuzz target: any bytes given to the MIDI importer either give a source that the song compiler
// accepts or are rejected with one MidiError line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "songc/midi/MidiFile.h"
#include "songc/midi/MidiImporter.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SourceError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    Diagnostics diagnostics;
    // The render that sets the master's level would spend a fuzz run's time on long songs; the
    // source it renders is the one compiled below.
    MidiImportOptions options;
    options.levelMaster = false;
    MidiImporter importer(diagnostics, "fuzz", "", options);
    ImportedSong song;
    try {
        song = importer.import(MidiFile::parse(bytes, "fuzz.mid"), "fuzz.mid");
    } catch (const MidiError& e) {
        if (std::string(e.what()).find('\n') != std::string::npos) std::abort();
        return 0;
    }
    // An import must compile. Drum samples are not written here: a sampler whose file is
    // missing is the one error allowed, and it names the sample.
    Diagnostics compileDiagnostics;
    SongCompiler compiler(compileDiagnostics);
    try {
        compiler.compileText(song.source, "fuzz.yaml", "/nonexistent-fuzz-dir");
    } catch (const SourceError& e) {
        if (std::string(e.what()).find("sample 'fuzz-") == std::string::npos) std::abort();
    }
    return 0;
}
