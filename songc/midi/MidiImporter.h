#pragma once
// Turns a MIDI file into a song source. Every MIDI track and channel with notes becomes a song
// track named after the MIDI track; its notes go into one-bar patterns at the coarsest row grid
// on which they all lie, or into raw events where no grid of up to 192 rows per beat fits.
// Channel 10 (drums) becomes one sampler track per drum note used, playing songc's own drum
// kit; other channels get a starter preset chosen by their program's family. A reverb send
// and a master bus close the song. The song takes the first tempo; later tempo and meter
// changes draw warnings with their positions.
#include <string>
#include <vector>

#include "songc/format/EmbeddedFiles.h"
#include "songc/midi/MidiFile.h"
#include "songc/source/Diagnostics.h"

struct ImportedSample {
    std::string fileName;  // relative to the source's folder
    const EmbeddedFile* file = nullptr;
};

struct ImportedSong {
    std::string source;
    std::vector<ImportedSample> samples;  // to be written beside the source
};

class MidiImporter {
public:
    static constexpr int kSampleRate = 44100;

    // Drum samples are named samplePrefix + "-<drum>.wav", and the source names them with
    // sampleFolder before that ("" beside the source, else ending in '/'); warnings go to
    // diagnostics, naming the MIDI file.
    MidiImporter(Diagnostics& diagnostics, std::string samplePrefix, std::string sampleFolder = "")
        : diagnostics(diagnostics),
          samplePrefix(std::move(samplePrefix)),
          sampleFolder(std::move(sampleFolder)) {}

    // Throws MidiError for a file that gives no song (no notes, a song too long to count).
    ImportedSong import(const MidiFile& midi, const std::string& fileName);

private:
    Diagnostics& diagnostics;
    std::string samplePrefix;
    std::string sampleFolder;
};
