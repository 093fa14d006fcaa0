/*
 * Turns the bytes of a type 0 or 1 MIDI file into channel messages per track plus tempo and meter
 * lists for the whole file. load reads the file and hands its bytes to parse, which checks the
 * header, walks the chunks and runs a new TrackReader over each MTrk chunk. A reader returns its
 * own track but appends tempo and meter changes straight to the shared MidiFile, so parse sorts
 * those lists by tick after the last track. Times are ticks counted from the start of a track, and
 * damaged structure ends in a MidiError, not a partial result.
 */
#include "songc/midi/MidiFile.h"

#include <algorithm>
#include <limits>

#include "songc/format/InputFile.h"

namespace {

constexpr std::size_t kChunkHeaderBytes = 8;
constexpr std::size_t kMinHeaderLength = 6;
constexpr int kSmpteDivisionBit = 0x8000;
constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kSysExEscape = 0xF7;
constexpr int kProgramChange = 0xC0;
constexpr int kChannelPressure = 0xD0;
constexpr int kMaxVlqBytes = 4;
// Ticks are summed in 64 bits and checked after each delta. One delta adds at most 268435455, so
// the sum cannot overflow before the check sees it.
constexpr std::int64_t kMaxTick = std::numeric_limits<std::int32_t>::max();

std::uint32_t bigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

// The casts come before the shifts because a byte promotes to int, which has no room for a top
// byte of 0x80 or more shifted by 24.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Reads one track chunk's events, from the chunk's first data byte to its end. Each byte is
// looked at once; a fault throws MidiError naming the track and the byte's offset in the file.
class TrackReader {
public:
    // Keeps references to the bytes, the name and the file, so all three must outlive the reader.
    // begin and end are offsets into the whole file, with begin <= end <= bytes.size().
    TrackReader(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end,
                int number, const std::string& fileName, MidiFile& file)
        : bytes(bytes), at(begin), end(end), number(number), fileName(fileName), file(file) {}

    MidiTrack read();

private:
    [[noreturn]] void fail(std::size_t byte, const std::string& why) const {
        throw MidiError(fileName + ": damaged MIDI track: track " + std::to_string(number) +
                        ", byte " + std::to_string(byte) + ": " + why);
    }
    // A variable-length quantity of at most four bytes, within the chunk.
    std::uint32_t vlq(const char* what) {
        // Each byte gives seven bits, highest group first, and a set top bit means more follow:
        // 0x83 0x60 is 3 * 128 + 96 = 480. Errors point at the quantity's first byte, not at the
        // one that broke it.
        const std::size_t start = at;
        std::uint32_t value = 0;
        for (int i = 0; i < kMaxVlqBytes; ++i) {
            if (at >= end) fail(start, std::string(what) + " runs past the track's end");
            const std::uint8_t b = bytes[at++];
            value = value << 7 | (b & 0x7Fu);
            if ((b & 0x80) == 0) return value;
        }
        fail(start, std::string(what) + " is longer than four bytes");
    }
    // The data of a meta or system-exclusive event: a length, then that many bytes.
    std::pair<std::size_t, std::size_t> lengthAndData(const char* what) {
        const std::size_t start = at;
        const std::uint32_t length = vlq(what);
        // Compared with the bytes left instead of adding to at, so a huge length cannot wrap
        // around. vlq never moves at beyond end, so the subtraction is never negative.
        if (length > end - at)
            fail(start, std::string(what) + " of " + std::to_string(length) +
                            " bytes runs past the track's end");
        const std::size_t data = at;
        at += length;
        return {data, length};
    }
    void meta(std::int64_t tick, MidiTrack& track, bool& named, bool& ended);

    const std::vector<std::uint8_t>& bytes;
    // The next unread byte, as an offset in the file and not in the chunk, which lets error
    // messages use it directly.
    std::size_t at;
    const std::size_t end;
    const int number;
    const std::string& fileName;
    MidiFile& file;
};

MidiTrack TrackReader::read() {
    MidiTrack track;
    std::int64_t tick = 0;
    std::uint8_t running = 0;  // the status a data byte continues; 0 after meta and sysex
    bool named = false;
    bool ended = false;
    while (!ended) {
        if (at >= end)
            throw MidiError(fileName + ": damaged MIDI track: track " + std::to_string(number) +
                            " ends without its end-of-track event (at byte " + std::to_string(at) +
                            ")");
        const std::size_t start = at;
        tick += vlq("a delta time");
        if (tick > kMaxTick)
            fail(start, "the delta times add up to tick " + std::to_string(tick) +
                            ", beyond the song's frame counter");
        if (at >= end) fail(at, "an event is missing after its delta time");
        const std::size_t statusAt = at;
        // Only looked at here, because a byte with a clear top bit is already the event's first
        // data byte and must stay unread. After 0x90 0x3C 0x40, a delta and then 0x3E 0x40 make a
        // second 0x90 message.
        std::uint8_t status = bytes[at];
        if (status & 0x80) {
            ++at;
        } else if (running == 0) {
            fail(at, "a data byte where an event's status belongs");
        } else {
            status = running;
        }
        if (status == kMetaEvent) {
            running = 0;
            meta(tick, track, named, ended);
        } else if (status == kSysEx || status == kSysExEscape) {
            running = 0;
            // Called only to move past the data; the returned range is dropped.
            lengthAndData("a system-exclusive event");
        } else if (status > kSysEx) {
            // Reached by 0xF1 to 0xF6 and 0xF8 to 0xFE.
            fail(statusAt,
                 "status byte " + std::to_string(status) + " has no place in a MIDI file");
        } else {
            // The low four bits are the channel, so 0xC5 gives kind 0xC0 and takes one data byte.
            // The full status is what the message stores.
            const int kind = status & 0xF0;
            const std::size_t dataBytes =
                kind == kProgramChange || kind == kChannelPressure ? 1 : 2;
            if (dataBytes > end - at) fail(statusAt, "an event runs past the track's end");
            MidiMessage message;
            message.tick = tick;
            message.status = status;
            for (std::size_t i = 0; i < dataBytes; ++i)
                if (bytes[at + i] & 0x80)
                    fail(at + i, "a status byte where an event's data belongs");
            message.data1 = bytes[at];
            if (dataBytes == 2) message.data2 = bytes[at + 1];
            at += dataBytes;
            running = status;
            track.messages.push_back(message);
        }
    }
    // The loop stops at the end-of-track event even when the chunk is longer, so leftover bytes
    // are caught here.
    if (at != end) fail(at, "bytes follow the track's end-of-track event");
    // Includes the delta before the end-of-track event, so a track can end later than its last
    // message.
    track.endTick = tick;
    return track;
}

// Takes the event's whole data before looking at the type, so unknown types and unusable lengths
// are passed over and reading goes on at the next event. The first non-empty name wins; named and
// ended belong to read, whose loop stops on ended.
void TrackReader::meta(std::int64_t tick, MidiTrack& track, bool& named, bool& ended) {
    if (at >= end) fail(at, "a meta event's type runs past the track's end");
    const std::uint8_t type = bytes[at++];
    const auto [data, length] = lengthAndData("a meta event");
    const std::uint8_t* p = bytes.data() + data;
    if (type == kMetaEndOfTrack) {
        ended = true;
    } else if (type == kMetaTrackName && !named && length > 0) {
        track.name.assign(reinterpret_cast<const char*>(p), length);
        named = true;
    } else if (type == kMetaTempo && length == 3) {
        // Microseconds per quarter note in three bytes, highest first: 0x07 0xA1 0x20 is 500000,
        // or 120 quarters a minute. Zero is ignored.
        const int micros = p[0] << 16 | p[1] << 8 | p[2];
        if (micros > 0) file.tempos.push_back({tick, micros});
    } else if (type == kMetaTimeSignature && length >= 2 && p[1] < 8) {
        // The second byte is a power of two, so 6 and 3 mean 6/8. The limit of 7 caps the
        // denominator at 128.
        file.meters.push_back({tick, p[0], 1 << p[1]});
    }
}

}  // namespace

MidiFile MidiFile::load(const std::string& path) {
    std::string text;
    try {
        text = InputFile::read(path, InputFile::kMaxMidiBytes, "MIDI file");
    } catch (const InputFileError& e) {
        throw MidiError(path + ": " + e.what());
    }
    return parse(std::vector<std::uint8_t>(text.begin(), text.end()), path);
}

MidiFile MidiFile::parse(const std::vector<std::uint8_t>& bytes, const std::string& fileName) {
    const auto fail = [&](const std::string& why) -> MidiError {
        return MidiError(fileName + ": " + why);
    };
    // A file shorter than four bytes is compared as far as it goes, so "MTh" is reported as
    // truncated below. Empty input needs its own test, since an empty range would match.
    const std::size_t magic = std::min<std::size_t>(bytes.size(), 4);
    if (bytes.empty() || !std::equal(bytes.begin(), bytes.begin() + magic, "MThd"))
        throw fail("not a MIDI file (it does not start with an MThd header)");
    // Guarantees 14 bytes, which the fixed reads up to bytes[13] and the subtraction below rely
    // on.
    if (bytes.size() < kChunkHeaderBytes + kMinHeaderLength)
        throw fail("truncated MIDI file: the header is incomplete");
    const std::size_t headerLength = bigEndian32(&bytes[4]);
    if (headerLength < kMinHeaderLength) throw fail("the MThd header is shorter than 6 bytes");
    if (headerLength > bytes.size() - kChunkHeaderBytes)
        throw fail("truncated MIDI file: the header is incomplete");
    MidiFile file;
    file.format = static_cast<int>(bigEndian16(&bytes[8]));
    const int declaredTracks = static_cast<int>(bigEndian16(&bytes[10]));
    const int division = static_cast<int>(bigEndian16(&bytes[12]));
    if (file.format > 1)
        throw fail("MIDI file type " + std::to_string(file.format) +
                   " is not supported (types 0 and 1 are)");
    if (division & kSmpteDivisionBit)
        throw fail(
            "the MIDI file counts time in SMPTE frames; only a division in ticks per "
            "quarter note can be imported");
    if (division == 0) throw fail("the MIDI file's time division is 0 ticks per quarter note");
    if (declaredTracks == 0) throw fail("the MIDI file has no tracks, so no notes to import");
    file.ticksPerQuarter = division;

    // Chunks follow the header, each bounded by its length; those of other types are skipped.
    // Reading stops after the tracks the header announces.
    std::size_t at = kChunkHeaderBytes + headerLength;
    // Counts tracks read, not chunks passed, so a skipped chunk does not use up one of the
    // announced tracks.
    while (static_cast<int>(file.tracks.size()) < declaredTracks) {
        if (at >= bytes.size())
            throw fail("truncated MIDI file: the header announces " +
                       std::to_string(declaredTracks) + " tracks, and " +
                       std::to_string(file.tracks.size()) + " are there");
        if (bytes.size() - at < kChunkHeaderBytes)
            throw fail("truncated MIDI file: the chunk header at byte " + std::to_string(at) +
                       " is incomplete");
        const std::size_t length = bigEndian32(&bytes[at + 4]);
        const std::size_t begin = at + kChunkHeaderBytes;
        if (length > bytes.size() - begin)
            throw fail("truncated MIDI file: the chunk at byte " + std::to_string(at) +
                       " declares " + std::to_string(length) + " bytes, and " +
                       std::to_string(bytes.size() - begin) + " follow");
        if (std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), "MTrk")) {
            // Counts from 1 over MTrk chunks only.
            const int number = static_cast<int>(file.tracks.size()) + 1;
            file.tracks.push_back(
                TrackReader(bytes, begin, begin + length, number, fileName, file).read());
        }
        at = begin + length;
    }
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // Stable, so changes at the same tick keep the order they were read in, earlier tracks first.
    std::stable_sort(file.tempos.begin(), file.tempos.end(), byTick);
    std::stable_sort(file.meters.begin(), file.meters.end(), byTick);
    return file;
}
