#pragma once
// A Standard MIDI File (type 0 or 1) read into plain records: per track its name, its channel
// messages with absolute tick times, and the file's tempo and meter changes.
//
// The reader follows the file format exactly: chunks bounded by their lengths (chunks of unknown
// types skipped), variable-length quantities for delta times and for meta and system-exclusive
// lengths, F0 and F7 events, and running status, which meta and system-exclusive events cancel.
// It looks at each byte once and never aborts: a file is read whole, or refused with one
// MidiError naming the track and the byte offset in the file. It also refuses what an import
// cannot use (types other than 0 and 1, SMPTE time, a division of 0, ticks past 2^31 - 1).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class MidiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MidiMessage {
    std::int64_t tick = 0;
    std::uint8_t status = 0;  // 0x80..0xEF: kind in the high nibble, channel in the low
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

struct MidiTempo {
    std::int64_t tick = 0;
    int microsecondsPerQuarter = 0;
};

struct MidiMeter {
    std::int64_t tick = 0;
    int numerator = 4;
    int denominator = 4;
};

struct MidiTrack {
    std::string name;  // the first track-name event, else empty
    std::vector<MidiMessage> messages;
    std::int64_t endTick = 0;  // of the last event, the end-of-track
};

class MidiFile {
public:
    // Throws MidiError, its message starting with fileName.
    static MidiFile parse(const std::vector<std::uint8_t>& bytes, const std::string& fileName);
    // Reads a regular file of at most InputFile::kMaxMidiBytes; a folder, device or pipe is
    // refused.
    static MidiFile load(const std::string& path);

    int format = 0;
    int ticksPerQuarter = 0;
    std::vector<MidiTrack> tracks;
    std::vector<MidiTempo> tempos;  // in tick order
    std::vector<MidiMeter> meters;  // in tick order
};
