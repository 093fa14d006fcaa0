/*
 * Decodes a little-endian byte buffer into a SongData in one forward pass: the header, then for
 * each track its volume, receives, devices, events and automations. The primitive readers check
 * the bytes left before they touch data, so cursor never passes size, and a count is held against
 * the remaining bytes before a vector is sized by it. The loops keep where naming the current
 * record, because fail builds its message from it. The delay memory check runs last, since it
 * needs each device together with the automations that drive it.
 */
#include "engine/BlobReader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "devices/DeviceId.h"
#include "engine/DelayMemory.h"
#include "engine/Receive.h"
#include "engine/SongFormatError.h"

namespace {
// Stored sizes, used to bound the counts. A receive is two integers and a float: 4 + 4 + 4.
constexpr std::size_t kReceiveBytes = 12;
// A kind byte and a four-byte chunk size; the chunk itself may be empty.
constexpr std::size_t kMinDeviceBytes = 5;
// A four-byte delta, then one byte each for type, note and velocity.
constexpr std::size_t kEventBytes = 7;
// Device index, parameter index and point count, plus the one point an automation must have.
constexpr std::size_t kMinAutomationBytes = 12 + 8;
constexpr std::size_t kPointBytes = 8;
// The volume and four counts, all of which may be zero.
constexpr std::size_t kMinTrackBytes = 4 * 5;
constexpr std::int64_t kMaxFrame = std::numeric_limits<std::int32_t>::max();

constexpr int kFirstChannel = static_cast<int>(ReceiveChannel::Main);
constexpr int kLastChannel = static_cast<int>(ReceiveChannel::SideChain);

// The legal channels as a message lists them: "0, 1 or 2".
std::string channelList() {
    std::string text;
    for (int c = kFirstChannel; c <= kLastChannel; ++c)
        text += (c == kFirstChannel ? "" : c == kLastChannel ? " or " : ", ") + std::to_string(c);
    return text;
}

// A number as a short text: a hostile length must not print 300 digits.
std::string brief(double value) {
    char text[32];
    // At most ten significant digits, so 1e300 prints as "1e+300" and fits the buffer.
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}
}  // namespace

// The offset is passed in because cursor has usually moved past the offending field by the time it
// is judged.
void BlobReader::fail(const std::string& message, std::size_t at) {
    std::string text = "song blob";
    if (!where.empty()) text += ", " + where;
    text += " (byte " + std::to_string(at) + "): " + message;
    throw SongFormatError(text);
}

void BlobReader::need(std::size_t bytes, const char* what) {
    // With cursor <= size the subtraction cannot wrap, whereas cursor + bytes could.
    if (size - cursor < bytes)
        fail(std::string("the blob ends inside ") + what + " (" + std::to_string(size - cursor) +
                 " of " + std::to_string(bytes) + " bytes left)",
             cursor);
}

std::int32_t BlobReader::readInt(const char* what) {
    need(4, what);
    // Built byte by byte, so neither the host's byte order nor alignment matters: 44 AC 00 00
    // gives 44100. Each byte is widened to unsigned first, since shifting a promoted int by 24
    // could reach the sign bit.
    std::uint32_t raw = static_cast<std::uint32_t>(data[cursor]) |
                        static_cast<std::uint32_t>(data[cursor + 1]) << 8 |
                        static_cast<std::uint32_t>(data[cursor + 2]) << 16 |
                        static_cast<std::uint32_t>(data[cursor + 3]) << 24;
    cursor += 4;
    return static_cast<std::int32_t>(raw);
}

std::uint8_t BlobReader::readByte(const char* what) {
    need(1, what);
    return data[cursor++];
}

float BlobReader::readFloat(const char* what) {
    const std::uint32_t raw = static_cast<std::uint32_t>(readInt(what));
    float value;
    // Copies the bit pattern; NaN and infinity pass through, so callers test for them.
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

double BlobReader::readDouble(const char* what) {
    need(8, what);
    std::uint64_t raw = 0;
    // Goes from the highest byte down, so the first stored byte ends up lowest.
    for (int i = 7; i >= 0; --i) raw = raw << 8 | data[cursor + i];
    cursor += 8;
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

int BlobReader::readCount(const char* what, std::size_t minRecordBytes) {
    const std::size_t at = cursor;
    const std::int32_t count = readInt(what);
    if (count < 0) fail(std::string(what) + " is negative (" + std::to_string(count) + ")", at);
    // Dividing avoids the overflow a product could have. With 30 bytes left and 12-byte records,
    // 30 / 12 = 2, so a count of 3 is refused. This keeps a short blob from causing a huge
    // allocation in the caller's resize.
    if (static_cast<std::size_t>(count) > (size - cursor) / minRecordBytes)
        fail(std::string(what) + " " + std::to_string(count) + " announces more records than the " +
                 std::to_string(size - cursor) + " bytes left",
             at);
    return count;
}

SongData BlobReader::read() {
    SongData song;
    // Resetting the state lets the same reader be run again from the start.
    cursor = 0;
    devicesSoFar = 0;
    where.clear();
    std::size_t at = cursor;
    song.tempo = readInt("the header's tempo");
    if (song.tempo <= 0) fail("tempo " + std::to_string(song.tempo) + " is not positive", at);
    at = cursor;
    song.sampleRate = readInt("the header's sample rate");
    if (song.sampleRate < kMinSampleRate || song.sampleRate > kMaxSampleRate)
        fail("sample rate " + std::to_string(song.sampleRate) + " is outside " +
                 std::to_string(kMinSampleRate) + ".." + std::to_string(kMaxSampleRate),
             at);
    at = cursor;
    song.length = readDouble("the header's length");
    const double maxLength = maxSongSeconds(song.sampleRate);
    // NaN fails neither comparison, so it has to be caught by isfinite.
    if (!std::isfinite(song.length) || song.length < 0.0 || song.length > maxLength)
        fail("length " + brief(song.length) + " s is not within 0.." + brief(maxLength) + " s", at);
    const int trackCount = readCount("track count", kMinTrackBytes);
    // The count has just been read, so cursor - 4 is where it starts.
    if (trackCount < 1) fail("the song has no tracks (the last track is the master)", cursor - 4);
    if (trackCount > kMaxTracks)
        fail(std::to_string(trackCount) + " tracks exceed the limit of " +
                 std::to_string(kMaxTracks),
             cursor - 4);
    // The leading 16LL makes the whole product 64-bit. At 48000 Hz, 10 tracks give 7,680,000
    // bytes, shown as 7 MiB because the shift rounds down.
    const long long bufferBytes = 16LL * song.sampleRate * trackCount;
    if (bufferBytes > kMaxTrackBufferBytes)
        fail(std::to_string(trackCount) + " tracks at " + std::to_string(song.sampleRate) +
                 " Hz need " + std::to_string(bufferBytes >> 20) +
                 " MiB of track buffers, more than the limit of " +
                 std::to_string(kMaxTrackBufferBytes >> 20) + " MiB",
             cursor - 4);
    song.tracks.reserve(trackCount);
    for (int t = 0; t < trackCount; ++t) {
        where = "track " + std::to_string(t);
        // The total is passed along because a receive may name a track that has not been read yet.
        song.tracks.push_back(readTrack(trackCount));
    }
    where.clear();
    // The records must use up the blob exactly; leftover bytes are an error too.
    if (cursor != size)
        fail(std::to_string(size - cursor) + " bytes follow the last track record", cursor);
    checkDelayMemory(song);
    return song;
}

// Adds up the bytes of all devices and remembers the largest one, so that the error can point at
// the device that matters most.
void BlobReader::checkDelayMemory(const SongData& song) {
    std::int64_t total = 0, largest = 0;
    std::size_t largestTrack = 0, largestDevice = 0;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        const TrackRecord& track = song.tracks[t];
        for (std::size_t d = 0; d < track.devices.size(); ++d) {
            std::vector<const AutomationRecord*> driving;
            // The automations aimed at this device are handed over with its record, so the size
            // can allow for settings that change during the song.
            for (const AutomationRecord& a : track.automations)
                if (a.deviceIndex == static_cast<int>(d)) driving.push_back(&a);
            const std::int64_t bytes =
                DelayMemory::deviceBytes(track.devices[d], driving, song.tempo, song.sampleRate);
            total += bytes;
            // Strictly greater, so of equal devices the first is reported.
            if (bytes > largest) {
                largest = bytes;
                largestTrack = t;
                largestDevice = d;
            }
        }
    }
    if (total <= DelayMemory::kMaxSongBytes) return;
    const DeviceRecord& device = song.tracks[largestTrack].devices[largestDevice];
    where = "track " + std::to_string(largestTrack) + ", device " + std::to_string(largestDevice);
    constexpr int kMebibyteShift = 20;
    fail("the song's delay lines can take " + std::to_string(total >> kMebibyteShift) +
             " MiB at their settings, more than the limit of " +
             std::to_string(DelayMemory::kMaxSongBytes >> kMebibyteShift) + " MiB (this " +
             deviceKindName(device.type) + " alone takes up to " +
             std::to_string(largest >> kMebibyteShift) + " MiB)",
         device.offset);
}

TrackRecord BlobReader::readTrack(int trackCount) {
    // A copy, because where is overwritten for each record and has to be rebuilt from the track's
    // own prefix.
    const std::string trackWhere = where;
    TrackRecord track;
    track.offset = cursor;
    std::size_t at = cursor;
    track.volume = readFloat("the track volume");
    if (!std::isfinite(track.volume)) fail("the track volume is not finite", at);

    const int receiveCount = readCount("receive count", kReceiveBytes);
    track.receives.resize(receiveCount);
    for (int i = 0; i < receiveCount; ++i) {
        where = trackWhere + ", receive " + std::to_string(i);
        Receive& r = track.receives[i];
        at = cursor;
        r.sourceTrack = readInt("a receive record");
        r.destChannel = readInt("a receive record");
        r.volume = readFloat("a receive record");
        if (r.sourceTrack < 0 || r.sourceTrack >= trackCount)
            fail("source track " + std::to_string(r.sourceTrack) + " is outside 0.." +
                     std::to_string(trackCount - 1),
                 at);
        // The channel is the record's second field, hence at + 4 in the error; the volume after it
        // is at + 8.
        if (r.destChannel < kFirstChannel || r.destChannel > kLastChannel)
            fail(
                "destination channel " + std::to_string(r.destChannel) + " is not " + channelList(),
                at + 4);
        if (!std::isfinite(r.volume)) fail("the receive volume is not finite", at + 8);
    }

    where = trackWhere;
    const int deviceCount = readCount("device count", kMinDeviceBytes);
    track.devices.resize(deviceCount);
    // Counts across all tracks, so the device limit holds for the song and not per track.
    devicesSoFar += deviceCount;
    if (devicesSoFar > kMaxDevices)
        fail("the song has more than " + std::to_string(kMaxDevices) + " devices", cursor - 4);
    for (int i = 0; i < deviceCount; ++i) {
        where = trackWhere + ", device " + std::to_string(i);
        DeviceRecord& d = track.devices[i];
        d.offset = cursor;
        d.type = readByte("a device record");
        // Checked before the kind is used to look up a name for the chunk error below.
        if (d.type >= kDeviceKindCount)
            fail("device id " + std::to_string(d.type) + " is outside 0.." +
                     std::to_string(kDeviceKindCount - 1),
                 d.offset);
        at = cursor;
        const std::int32_t chunkSize = readInt("a device record's chunk size");
        // Must precede the unsigned cast in the next test, where -1 would turn into an enormous
        // size and be reported as an overrun.
        if (chunkSize < 0) fail("chunk size " + std::to_string(chunkSize) + " is negative", at);
        if (static_cast<std::size_t>(chunkSize) > size - cursor)
            fail(std::string(deviceKindName(d.type)) + " chunk of " + std::to_string(chunkSize) +
                     " bytes runs past the blob's end (" + std::to_string(size - cursor) +
                     " bytes left)",
                 at);
        // The chunk's place in the blob is kept beside its bytes, as offset marks only the start
        // of the device record.
        d.chunkOffset = cursor;
        d.chunk.assign(data + cursor, data + cursor + chunkSize);
        cursor += chunkSize;
    }

    where = trackWhere;
    const int eventCount = readCount("event count", kEventBytes);
    track.events.resize(eventCount);
    std::int64_t time = 0;
    for (int i = 0; i < eventCount; ++i) {
        where = trackWhere + ", event " + std::to_string(i);
        Event& e = track.events[i];
        at = cursor;
        e.delta = readInt("an event record");
        e.type = readByte("an event record");
        e.note = readByte("an event record");
        e.velocity = readByte("an event record");
        if (e.delta < 0) fail("delta " + std::to_string(e.delta) + " is negative", at);
        // Deltas add up to an absolute frame, summed in 64 bits so the limit test itself cannot
        // overflow: 2,000,000,000 + 200,000,000 is refused, though each delta fits 32 bits.
        time += e.delta;
        if (time > kMaxFrame) fail("the event lies beyond frame " + std::to_string(kMaxFrame), at);
    }

    where = trackWhere;
    const int automationCount = readCount("automation count", kMinAutomationBytes);
    track.automations.resize(automationCount);
    for (int i = 0; i < automationCount; ++i) {
        where = trackWhere + ", automation " + std::to_string(i);
        AutomationRecord& a = track.automations[i];
        a.offset = cursor;
        a.deviceIndex = readInt("an automation record");
        // Indexes this track's own devices, which are already read; a track without devices can
        // therefore have no automations.
        if (a.deviceIndex < 0 || a.deviceIndex >= deviceCount)
            fail("device index " + std::to_string(a.deviceIndex) + " is outside the track's " +
                     std::to_string(deviceCount) + " devices",
                 a.offset);
        a.paramIndex = readInt("an automation record");
        at = cursor;
        const int pointCount = readCount("point count", kPointBytes);
        // Automation::currentValue reads the last point without testing for an empty curve, so at
        // least one is required.
        if (pointCount < 1) fail("the automation has no points", at);
        a.points.resize(pointCount);
        for (int p = 0; p < pointCount; ++p) {
            at = cursor;
            a.points[p].time = readInt("an automation point");
            a.points[p].value = readFloat("an automation point");
            if (a.points[p].time < 0)
                fail("point " + std::to_string(p) + " has negative time " +
                         std::to_string(a.points[p].time),
                     at);
            // Equal times are allowed and make a jump: with two points at frame 100, currentValue
            // uses the second from frame 100 on.
            if (p > 0 && a.points[p].time < a.points[p - 1].time)
                fail("point " + std::to_string(p) + " at frame " +
                         std::to_string(a.points[p].time) + " lies before the previous point",
                     at);
            if (!std::isfinite(a.points[p].value))
                fail("point " + std::to_string(p) + " has a value that is not finite", at + 4);
        }
    }
    where = trackWhere;
    return track;
}
