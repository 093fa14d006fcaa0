/*
 * Flattens a SongData into the layout BlobReader::read parses: the same fields in the same order,
 * with a count ahead of each list. Nothing is validated here, and a change to the order or width
 * of a field has to be made in both classes.
 */
#include "engine/BlobWriter.h"

#include <cstring>

namespace {
// Appends to a vector it does not own, which must outlive it.
class ByteSink {
public:
    explicit ByteSink(std::vector<std::uint8_t>& out) : out(out) {}
    void byte(std::uint8_t v) { out.push_back(v); }
    void int32(std::int32_t v) {
        const auto raw = static_cast<std::uint32_t>(v);
        // Lowest byte first whatever the host's order: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
    }
    void float32(float v) {
        std::uint32_t raw;
        std::memcpy(&raw, &v, sizeof raw);
        // The float's bits travel as an integer, so the exact value survives.
        int32(static_cast<std::int32_t>(raw));
    }
    void float64(double v) {
        std::uint64_t raw;
        std::memcpy(&raw, &v, sizeof raw);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(raw >> (8 * i)));
    }

private:
    std::vector<std::uint8_t>& out;
};
}  // namespace

std::vector<std::uint8_t> BlobWriter::write(const SongData& song) {
    std::vector<std::uint8_t> out;
    ByteSink sink(out);
    sink.int32(song.tempo);
    sink.int32(song.sampleRate);
    sink.float64(song.length);
    sink.int32(static_cast<std::int32_t>(song.tracks.size()));
    for (const TrackRecord& track : song.tracks) {
        sink.float32(track.volume);
        sink.int32(static_cast<std::int32_t>(track.receives.size()));
        for (const Receive& r : track.receives) {
            sink.int32(r.sourceTrack);
            sink.int32(r.destChannel);
            sink.float32(r.volume);
        }
        sink.int32(static_cast<std::int32_t>(track.devices.size()));
        for (const DeviceRecord& d : track.devices) {
            sink.byte(d.type);
            // The size comes from the chunk itself; the offsets a reader recorded are not written.
            sink.int32(static_cast<std::int32_t>(d.chunk.size()));
            // Goes straight to the vector the sink also appends to, so the bytes land right after
            // their size.
            out.insert(out.end(), d.chunk.begin(), d.chunk.end());
        }
        sink.int32(static_cast<std::int32_t>(track.events.size()));
        for (const Event& e : track.events) {
            sink.int32(e.delta);
            // The record holds one byte here, so only the low eight bits are kept.
            sink.byte(static_cast<std::uint8_t>(e.type));
            sink.byte(static_cast<std::uint8_t>(e.note));
            sink.byte(static_cast<std::uint8_t>(e.velocity));
        }
        sink.int32(static_cast<std::int32_t>(track.automations.size()));
        for (const AutomationRecord& a : track.automations) {
            sink.int32(a.deviceIndex);
            sink.int32(a.paramIndex);
            sink.int32(static_cast<std::int32_t>(a.points.size()));
            for (const AutomationPoint& p : a.points) {
                sink.int32(p.time);
                sink.float32(p.value);
            }
        }
    }
    return out;
}
