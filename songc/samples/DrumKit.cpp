/*
 * Turns the embedded drum recordings into named sounds and maps General MIDI percussion notes onto
 * those names. A sound's name is its embedded file name without folder and extension: names()
 * strips them and find() puts them back, so both must use the same two constants. describe() walks
 * names(), looks each one up with find() and decodes it to learn its length. forMidiNote() needs
 * none of this; it reads a fixed table and returns a sound name that can be given to find().
 */
#include "songc/samples/DrumKit.h"

#include <cstdio>
#include <iterator>

#include "songc/samples/SamplerRecording.h"

namespace {

constexpr std::string_view kFolder = "drums/";
constexpr std::string_view kExtension = ".wav";

// The note of the table's first row. Rows are found by position, so they must stay in note order
// without gaps: a row added or dropped in the middle would shift the notes after it.
constexpr int kFirstMidiDrum = 35;
// General MIDI's percussion notes from 35 on, with the sound that plays each; a note whose
// sound is false borrows it.
constexpr DrumKit::MidiDrum kMidiDrums[] = {
    {"kick", true, "Acoustic Bass Drum"},  // 35
    {"kick", true, "Bass Drum 1"},         // 36
    {"sidestick", true, "Side Stick"},     // 37
    {"snare", true, "Acoustic Snare"},     // 38
    {"clap", true, "Hand Clap"},           // 39
    {"snare", true, "Electric Snare"},     // 40
    {"lowtom", true, "Low Floor Tom"},     // 41
    {"hat", true, "Closed Hi-Hat"},        // 42
    {"lowtom", true, "High Floor Tom"},    // 43
    {"hat", true, "Pedal Hi-Hat"},         // 44
    {"tom", true, "Low Tom"},              // 45
    {"openhat", true, "Open Hi-Hat"},      // 46
    {"tom", true, "Low-Mid Tom"},          // 47
    {"hightom", true, "Hi-Mid Tom"},       // 48
    {"crash", true, "Crash Cymbal 1"},     // 49
    {"hightom", true, "High Tom"},         // 50
    {"ride", true, "Ride Cymbal 1"},       // 51
    {"crash2", false, "Chinese Cymbal"},   // 52
    {"ridebell", true, "Ride Bell"},       // 53
    {"tambourine", true, "Tambourine"},    // 54
    {"crash", false, "Splash Cymbal"},     // 55
    {"cowbell", true, "Cowbell"},          // 56
    {"crash2", true, "Crash Cymbal 2"},    // 57
    {"shaker", false, "Vibraslap"},        // 58
    {"ride", true, "Ride Cymbal 2"},       // 59
    {"hightom", false, "Hi Bongo"},        // 60
    {"hightom", false, "Low Bongo"},       // 61
    {"tom", false, "Mute Hi Conga"},       // 62
    {"tom", false, "Open Hi Conga"},       // 63
    {"lowtom", false, "Low Conga"},        // 64
    {"hightom", false, "High Timbale"},    // 65
    {"tom", false, "Low Timbale"},         // 66
    {"cowbell", false, "High Agogo"},      // 67
    {"cowbell", false, "Low Agogo"},       // 68
    {"shaker", true, "Cabasa"},            // 69
    {"shaker", true, "Maracas"},           // 70
    {"claves", false, "Short Whistle"},    // 71
    {"claves", false, "Long Whistle"},     // 72
    {"shaker", false, "Short Guiro"},      // 73
    {"shaker", false, "Long Guiro"},       // 74
    {"claves", true, "Claves"},            // 75
    {"claves", false, "Hi Wood Block"},    // 76
    {"claves", false, "Low Wood Block"},   // 77
    {"sidestick", false, "Mute Cuica"},    // 78
    {"sidestick", false, "Open Cuica"},    // 79
    {"ridebell", false, "Mute Triangle"},  // 80
    {"ridebell", false, "Open Triangle"},  // 81
};

}  // namespace

DrumKit::MidiDrum DrumKit::forMidiNote(int note) {
    // Note 52 gives index 17, the Chinese Cymbal row, which borrows crash2.
    const int index = note - kFirstMidiDrum;
    // The table has 47 rows, so note 34 (index -1) and note 82 (index 47) both fall outside and
    // get a tom marked as borrowed, with an empty name.
    if (index < 0 || index >= static_cast<int>(std::size(kMidiDrums))) return {"tom", false, ""};
    return kMidiDrums[index];
}

std::vector<std::string> DrumKit::names() {
    std::vector<std::string> out;
    for (const EmbeddedFile& file : EmbeddedFiles::all()) {
        const std::string_view name = file.name;
        // Both tests must hold before the cut below. "drums/kick.wav" has 14 characters; less 6
        // for the folder and 4 for the extension, 4 remain: "kick".
        if (name.starts_with(kFolder) && name.ends_with(kExtension))
            out.emplace_back(
                name.substr(kFolder.size(), name.size() - kFolder.size() - kExtension.size()));
    }
    return out;
}

const EmbeddedFile* DrumKit::find(std::string_view name) {
    return EmbeddedFiles::find(std::string(kFolder) + std::string(name) + std::string(kExtension));
}

std::string DrumKit::describe() {
    constexpr int kRate = 44100;
    std::string out =
        "The drum kit songc carries; a GsmSampler plays a sound as 'sample: kit:NAME':\n";
    for (const std::string& name : names()) {
        // The name came from names(), so find() rebuilds the full name of a file that is embedded.
        const EmbeddedFile* file = find(name);
        // The sound is encoded in full just to measure it, so the length shown is that of whole
        // GSM blocks: 10000 samples become 32 blocks, or 10240 samples.
        const SamplerRecording recording =
            SamplerRecording::loadMemory(file->data, file->size, name, kRate);
        char line[128];
        // A string_view does not promise a terminating zero, which %s needs, hence the copy of the
        // prefix. snprintf cuts a line that would not fit the buffer.
        std::snprintf(line, sizeof line, "  %s%-10s %.2f s\n", std::string(kPrefix).c_str(),
                      name.c_str(), static_cast<double>(recording.sampleCount()) / kRate);
        out += line;
    }
    return out;
}
