#pragma once
// A Standard MIDI File (type 0 or 1) read into plain records: per track its name, its channel
// messages with absolute tick times, and the file's tempo and meter changes. libsmf parses the
// chunks and events (running status included); this class rejects what an import cannot use
// (SMPTE time division, a division of 0) and turns libsmf's logged complaints into one error.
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
    static MidiFile load(const std::string& path);

    int format = 0;
    int ticksPerQuarter = 0;
    std::vector<MidiTrack> tracks;
    std::vector<MidiTempo> tempos;  // in tick order
    std::vector<MidiMeter> meters;  // in tick order
};
