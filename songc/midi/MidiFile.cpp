#include "songc/midi/MidiFile.h"

#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace {

constexpr std::size_t kHeaderBytes = 14;
constexpr int kSmpteDivisionBit = 0x8000;
constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kSysExContinued = 0xF7;
constexpr int kProgramChange = 0xC0;
constexpr int kChannelPressure = 0xD0;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

// libsmf tells what it dislikes through GLib's log (g_critical, g_warning) and returns NULL.
// While it parses, the log goes here: the first complaint becomes the reason of one error line
// instead of lines of its own on stderr.
class LogCapture {
public:
    LogCapture() { previous = g_log_set_default_handler(&LogCapture::record, &first); }
    ~LogCapture() { g_log_set_default_handler(previous, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& firstMessage() const { return first; }

private:
    static void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        auto* text = static_cast<std::string*>(data);
        if (text->empty() && message) *text = message;
    }
    GLogFunc previous = nullptr;
    std::string first;
};

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// A meta event's data: after 0xFF, the type and a variable-length count. Empty if malformed.
std::vector<std::uint8_t> metaData(const smf_event_t* event) {
    const int length = event->midi_buffer_length;
    const std::uint8_t* bytes = event->midi_buffer;
    std::size_t at = 2;
    std::uint64_t count = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= static_cast<std::size_t>(length)) return {};
        const std::uint8_t b = bytes[at++];
        count = count << 7 | (b & 0x7F);
        if ((b & 0x80) == 0) break;
    }
    if (count > static_cast<std::uint64_t>(length) - at) return {};
    return std::vector<std::uint8_t>(bytes + at, bytes + at + count);
}

std::uint16_t bigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Walks the chunks and events before libsmf sees them. libsmf keeps a track's time in an int
// and asserts (aborting the process) when a file's deltas add up past it, and its complaints
// about a cut file do not say where; here every such fault becomes one located error.
class StructureCheck {
public:
    explicit StructureCheck(const std::vector<std::uint8_t>& bytes) : bytes(bytes) {}

    // Empty when the file is well formed, else what is wrong.
    std::string run(int declaredTracks);

private:
    static constexpr int kMaxVlqBytes = 4;

    // A variable-length quantity of at most four bytes within [at, end).
    bool readVlq(std::size_t& at, std::size_t end, std::uint32_t& value) const {
        value = 0;
        for (int i = 0; i < kMaxVlqBytes; ++i) {
            if (at >= end) return false;
            const std::uint8_t b = bytes[at++];
            value = value << 7 | (b & 0x7Fu);
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    std::string track(std::size_t at, std::size_t end, int number) const;

    const std::vector<std::uint8_t>& bytes;
};

std::string StructureCheck::run(int declaredTracks) {
    const std::size_t headerEnd = 8 + static_cast<std::size_t>(bigEndian32(&bytes[4]));
    if (headerEnd < kHeaderBytes) return "the MThd header is shorter than 6 bytes";
    if (headerEnd > bytes.size()) return "truncated MIDI file: the header is incomplete";
    int tracks = 0;
    for (std::size_t at = headerEnd; at < bytes.size();) {
        if (bytes.size() - at < 8)
            return "truncated MIDI file: the chunk header at byte " + std::to_string(at) +
                   " is incomplete";
        const std::size_t length = bigEndian32(&bytes[at + 4]);
        const std::size_t begin = at + 8;
        if (length > bytes.size() - begin)
            return "truncated MIDI file: the chunk at byte " + std::to_string(at) + " declares " +
                   std::to_string(length) + " bytes, and " + std::to_string(bytes.size() - begin) +
                   " follow";
        if (std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), "MTrk")) {
            ++tracks;
            const std::string fault = track(begin, begin + length, tracks);
            if (!fault.empty()) return fault;
        }
        at = begin + length;
    }
    if (tracks < declaredTracks)
        return "truncated MIDI file: the header announces " + std::to_string(declaredTracks) +
               " tracks, and " + std::to_string(tracks) + " are there";
    return "";
}

std::string StructureCheck::track(std::size_t at, std::size_t end, int number) const {
    const auto where = [&](std::size_t byte) {
        return "track " + std::to_string(number) + ", byte " + std::to_string(byte) + ": ";
    };
    std::int64_t tick = 0;
    std::uint8_t running = 0;
    while (at < end) {
        const std::size_t start = at;
        std::uint32_t delta = 0;
        if (!readVlq(at, end, delta))
            return "truncated or damaged MIDI track: " + where(start) +
                   "a delta time runs past the track's end or beyond four bytes";
        tick += delta;
        if (tick > std::numeric_limits<std::int32_t>::max())
            return "the delta times of " + where(start) + "add up to tick " + std::to_string(tick) +
                   ", beyond the song's frame counter";
        if (at >= end) return "truncated MIDI track: " + where(at) + "an event is missing";
        std::uint8_t status = bytes[at];
        if (status & 0x80)
            ++at;
        else if (running == 0)
            return "damaged MIDI track: " + where(at) +
                   "a data byte where an event's status belongs";
        else
            status = running;
        std::uint32_t length = 0;
        if (status == kMetaEvent) {
            const std::uint8_t type = at < end ? bytes[at] : 0;
            if (at >= end || !readVlq(++at, end, length) || length > end - at)
                return "truncated MIDI track: " + where(start) +
                       "a meta event runs past the track's end";
            at += length;
            // libsmf asserts (aborting) when events follow this one in the chunk.
            if (type == kMetaEndOfTrack)
                return at == end ? ""
                                 : "damaged MIDI track: " + where(at) +
                                       "bytes follow the track's end-of-track event";
        } else if (status == kSysEx || status == kSysExContinued) {
            if (!readVlq(at, end, length) || length > end - at)
                return "truncated MIDI track: " + where(start) +
                       "a system-exclusive event runs past the track's end";
            at += length;
            running = 0;
        } else if (status >= kSysEx) {
            return "damaged MIDI track: " + where(start) + "status byte " + std::to_string(status) +
                   " has no place in a MIDI file";
        } else {
            const int kind = status & 0xF0;
            const std::size_t dataBytes =
                kind == kProgramChange || kind == kChannelPressure ? 1 : 2;
            if (dataBytes > end - at)
                return "truncated MIDI track: " + where(start) +
                       "an event runs past the track's end";
            for (std::size_t i = 0; i < dataBytes; ++i)
                if (bytes[at + i] & 0x80)
                    return "damaged MIDI track: " + where(at + i) +
                           "a status byte where an event's data belongs";
            at += dataBytes;
            running = status;
        }
    }
    return "damaged MIDI track: track " + std::to_string(number) +
           " ends without its end-of-track event";
}

}  // namespace

MidiFile MidiFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MidiError(path + ": cannot open the file");
    std::vector<std::uint8_t> bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) throw MidiError(path + ": cannot read the file");
    if (static_cast<std::uint64_t>(size) > kMaxFileBytes)
        throw MidiError(path + ": larger than 1 GiB, which is no MIDI file a song could hold");
    in.seekg(0);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw MidiError(path + ": cannot read the file");
    return parse(bytes, path);
}

MidiFile MidiFile::parse(const std::vector<std::uint8_t>& bytes, const std::string& fileName) {
    const auto fail = [&](const std::string& why) -> MidiError {
        return MidiError(fileName + ": " + why);
    };
    // The header is checked here, for messages that say what is wrong in the file's terms.
    const std::size_t magic = std::min<std::size_t>(bytes.size(), 4);
    if (bytes.empty() || !std::equal(bytes.begin(), bytes.begin() + magic, "MThd"))
        throw fail("not a MIDI file (it does not start with an MThd header)");
    if (bytes.size() < kHeaderBytes) throw fail("truncated MIDI file: the header is incomplete");
    const int format = bigEndian16(&bytes[8]);
    const int division = bigEndian16(&bytes[12]);
    if (format > 1)
        throw fail("MIDI file type " + std::to_string(format) +
                   " is not supported (types 0 and 1 are)");
    if (division & kSmpteDivisionBit)
        throw fail(
            "the MIDI file counts time in SMPTE frames; only a division in ticks per "
            "quarter note can be imported");
    if (division == 0) throw fail("the MIDI file's time division is 0 ticks per quarter note");
    // libsmf also refuses this, but leaks its song record doing so.
    if (bigEndian16(&bytes[10]) == 0)
        throw fail("the MIDI file has no tracks, so no notes to import");
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw fail("too large for a MIDI file");
    const std::string fault = StructureCheck(bytes).run(bigEndian16(&bytes[10]));
    if (!fault.empty()) throw fail(fault);

    std::unique_ptr<smf_t, SmfDeleter> smf;
    std::string complaint;
    {
        LogCapture capture;
        smf.reset(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
        complaint = capture.firstMessage();
    }
    if (!smf) {
        while (!complaint.empty() && (complaint.back() == '.' || complaint.back() == '\n'))
            complaint.pop_back();
        throw fail("not a valid MIDI file" + (complaint.empty() ? "" : ": " + complaint));
    }

    MidiFile file;
    file.format = smf->format;
    file.ticksPerQuarter = smf->ppqn;
    for (int t = 1; t <= smf->number_of_tracks; ++t) {
        const smf_track_t* track = smf_get_track_by_number(smf.get(), t);
        if (!track) throw fail("track " + std::to_string(t) + " is missing");
        MidiTrack out;
        bool named = false;
        // Absolute times are summed here in 64 bits: libsmf keeps them in an int.
        std::int64_t tick = 0;
        for (int e = 1; e <= track->number_of_events; ++e) {
            const smf_event_t* event = smf_track_get_event_by_number(track, e);
            if (!event || event->delta_time_pulses < 0)
                throw fail("a damaged event in track " + std::to_string(t));
            tick += event->delta_time_pulses;
            const int length = event->midi_buffer_length;
            const std::uint8_t* data = event->midi_buffer;
            if (length < 1 || !data) continue;
            const std::uint8_t status = data[0];
            if (status == kMetaEvent && length >= 2) {
                const std::uint8_t type = data[1];
                const std::vector<std::uint8_t> meta = metaData(event);
                if (type == kMetaTrackName && !named && !meta.empty()) {
                    out.name.assign(meta.begin(), meta.end());
                    named = true;
                } else if (type == kMetaTempo && meta.size() == 3) {
                    const int micros = meta[0] << 16 | meta[1] << 8 | meta[2];
                    if (micros > 0) file.tempos.push_back({tick, micros});
                } else if (type == kMetaTimeSignature && meta.size() >= 2 && meta[1] < 8) {
                    file.meters.push_back({tick, meta[0], 1 << meta[1]});
                }
                continue;
            }
            if (status < 0x80 || status >= 0xF0) continue;
            MidiMessage message;
            message.tick = tick;
            message.status = status;
            if (length >= 2) message.data1 = data[1] & 0x7F;
            if (length >= 3) message.data2 = data[2] & 0x7F;
            out.messages.push_back(message);
        }
        out.endTick = tick;
        file.tracks.push_back(std::move(out));
    }
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    std::stable_sort(file.tempos.begin(), file.tempos.end(), byTick);
    std::stable_sort(file.meters.begin(), file.meters.end(), byTick);
    return file;
}
