/*
 * Assembles a MIDI file in memory for import tests. SmfBuilder::track() hands out a track builder,
 * whose calls append encoded events to its byte list in call order and return the builder so that
 * they chain; bytes() then adds the header, the track lengths and the end-of-track events. Event
 * contents are not checked, so malformed or unusual data can be written too. Finish one track
 * before asking for the next, because the reference from track() may not survive growth of the
 * vector.
 */
#pragma once
// Builds small Standard MIDI Files byte by byte for the import tests: tracks of events with
// their delta times, written as a sequencer writes them (or, on request, with running status).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class SmfTrackBuilder {
public:
    // An event of the given bytes after `delta` ticks; the bytes may omit a running status.
    SmfTrackBuilder& event(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
        writeVlq(delta);
        data.insert(data.end(), bytes);
        return *this;
    }
    SmfTrackBuilder& name(const std::string& text) {
        writeVlq(0);
        data.insert(data.end(), {0xFF, 0x03});
        writeVlq(static_cast<std::uint32_t>(text.size()));
        data.insert(data.end(), text.begin(), text.end());
        return *this;
    }
    // Tempo is stored as three bytes, high byte first: 500000 microseconds, which is 120 bpm,
    // becomes 07 A1 20.
    SmfTrackBuilder& tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter) {
        return event(delta,
                     {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microsecondsPerQuarter >> 16),
                      static_cast<std::uint8_t>(microsecondsPerQuarter >> 8),
                      static_cast<std::uint8_t>(microsecondsPerQuarter)});
    }
    // A time signature of numerator / 2^denominatorPower.
    SmfTrackBuilder& meter(std::uint32_t delta, int numerator, int denominatorPower) {
        return event(delta, {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(numerator),
                             static_cast<std::uint8_t>(denominatorPower), 24, 8});
    }
    // The channel is joined to the status nibble by OR, so it must be 0 to 15; a larger one would
    // change the kind of event.
    SmfTrackBuilder& controller(std::uint32_t delta, int channel, int number, int value) {
        return event(delta, {static_cast<std::uint8_t>(0xB0 | channel),
                             static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(value)});
    }
    SmfTrackBuilder& on(std::uint32_t delta, int channel, int note, int velocity) {
        return event(delta, {static_cast<std::uint8_t>(0x90 | channel),
                             static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)});
    }
    SmfTrackBuilder& off(std::uint32_t delta, int channel, int note) {
        return event(delta, {static_cast<std::uint8_t>(0x80 | channel),
                             static_cast<std::uint8_t>(note), 0x40});
    }
    SmfTrackBuilder& program(std::uint32_t delta, int channel, int program) {
        return event(
            delta, {static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>(program)});
    }

    std::vector<std::uint8_t> data;

private:
    // Splits the value into groups of seven bits, lowest first, then pushes them in reverse, with
    // the high bit set on all but the last. 480 becomes 83 60. Five bytes suffice for 32 bits.
    void writeVlq(std::uint32_t value) {
        std::uint8_t bytes[5];
        int n = 0;
        bytes[n++] = value & 0x7F;
        while (value >>= 7) bytes[n++] = 0x80 | (value & 0x7F);
        while (n > 0) data.push_back(bytes[--n]);
    }
};

class SmfBuilder {
public:
    explicit SmfBuilder(int format = 1, int division = 480) : format(format), division(division) {}

    SmfTrackBuilder& track() {
        tracks.emplace_back();
        return tracks.back();
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
        put16(out, format);
        put16(out, static_cast<int>(tracks.size()));
        put16(out, division);
        for (const SmfTrackBuilder& t : tracks) {
            // The end-of-track event goes into a copy, so bytes() can be called again, or the
            // track extended, without piling up end events; the length below includes its four
            // bytes.
            std::vector<std::uint8_t> body = t.data;
            body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});  // end of track
            out.insert(out.end(), {'M', 'T', 'r', 'k'});
            const auto size = static_cast<std::uint32_t>(body.size());
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<std::uint8_t>(size >> shift));
            out.insert(out.end(), body.begin(), body.end());
        }
        return out;
    }

private:
    static void put16(std::vector<std::uint8_t>& out, int value) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    int format;
    int division;
    std::vector<SmfTrackBuilder> tracks;
};
