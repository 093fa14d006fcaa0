#pragma once
// The drum sounds songc carries (the shipped song's drums and a few more made the same way), so
// that a source can play drums without files of its own: `sample: kit:kick`. `songc import`
// gives drum tracks the same sounds.
#include <string>
#include <string_view>
#include <vector>

#include "songc/format/EmbeddedFiles.h"

class DrumKit {
public:
    DrumKit() = delete;

    // What a sample name starts with to name a sound of the kit.
    static constexpr std::string_view kPrefix = "kit:";

    // The sounds' names ("kick", "snare", ...), in the order songc carries them.
    static std::vector<std::string> names();
    // The sound's WAV file; nullptr when the kit has no sound of that name.
    static const EmbeddedFile* find(std::string_view name);
    // What `songc kit` prints: each sound as a source names it, with its length.
    static std::string describe();

    // The sound that plays a General MIDI percussion note. own is false where the kit has no
    // sound made for the note and another stands in (a bongo played by a tom); name is the
    // note's General MIDI name, empty outside 35..81.
    struct MidiDrum {
        std::string_view sound;
        bool own = false;
        std::string_view name;
    };
    static MidiDrum forMidiNote(int note);
};
