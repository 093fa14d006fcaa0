#pragma once
// Turns a MIDI file into a song source. Every MIDI track and channel with notes becomes a song
// track named after the MIDI track; its notes go into a pattern per bar of the file, each at the
// coarsest row grid on which its notes lie; the notes of a bar no grid fits go into raw events
// beside the order list, which rests over that bar. Channel 10 (drums) becomes one sampler track
// per drum note used, playing songc's own drum kit; other channels get a starter preset chosen
// by their program's family. A reverb send and a master bus close the song.
//
// Every note keeps its real time under the file's tempo map: the song takes the first tempo, and
// a bar played at another tempo is a pattern whose rows per beat are scaled by the ratio of the
// tempos, placed at its exact song beat (where the rows keep every note within a frame of its
// time; else that bar's raw events, at the frames of the real times). The sustain pedal holds
// notes, volume and expression become level automation, and a render of the result sets the
// master's volume. Messages name places in the file's own bars and beats.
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

// A DAW's notes a few ticks off the grid lie well within this.
inline constexpr double kDefaultGridToleranceMilliseconds = 5.0;

struct MidiImportOptions {
    // The note value onsets and ends are snapped to, as the N of 1/N (--quantize 1/16 is 16);
    // 0 keeps them. A whole note's ticks must divide by it.
    int quantize = 0;
    // Without quantizing, a track's notes move onto the coarsest grid of GridFitter's on which
    // every onset and end lies this close to a row, where that is coarser than the grid they
    // lie on exactly.
    double gridToleranceMilliseconds = kDefaultGridToleranceMilliseconds;
    // Render the import once and set the master volume so that it peaks at kTargetPeakDb.
    bool levelMaster = true;
};

class MidiImporter {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr double kTargetPeakDb = -1.0;

    // Drum samples are named samplePrefix + "-<drum>.wav", and the source names them with
    // sampleFolder before that ("" beside the source, else ending in '/'); warnings go to
    // diagnostics, naming the MIDI file.
    MidiImporter(Diagnostics& diagnostics, std::string samplePrefix, std::string sampleFolder = "",
                 MidiImportOptions options = {})
        : diagnostics(diagnostics),
          samplePrefix(std::move(samplePrefix)),
          sampleFolder(std::move(sampleFolder)),
          options(options) {}

    // Throws MidiError for a file that gives no song (no notes, a song too long to count).
    ImportedSong import(const MidiFile& midi, const std::string& fileName);

private:
    Diagnostics& diagnostics;
    std::string samplePrefix;
    std::string sampleFolder;
    MidiImportOptions options;
};
