/*
 * Gathers a song as a SongData and turns it into bytes through BlobWriter. BlobBuilder holds the
 * data; track() appends a track and returns a TrackBuilder, whose chained calls append records to
 * that track in the order they are made. The TrackBuilder points into its BlobBuilder, so it must
 * not outlive it.
 */
#pragma once
// Builds song blobs in memory so tests can state their songs compactly:
//   BlobBuilder song(120, 44100, 1.0);
//   song.track().device(DeviceId::Distortion, paramChunk({0.5f})).noteOn(10, 60);
//   song.track(0.5f).receive(0, ReceiveChannel::Main, 1.0f);
//   std::vector<std::uint8_t> blob = song.bytes();
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "devices/DeviceId.h"
#include "engine/BlobWriter.h"
#include "engine/SongData.h"

// A parameter chunk: the float values, then the int32 total size.
inline std::vector<std::uint8_t> paramChunk(std::initializer_list<float> values) {
    // Four bytes per value and four for the total, which counts itself: one value gives 8 bytes
    // ending in the number 8, an empty list 4 bytes holding 4.
    std::vector<std::uint8_t> chunk(4 * values.size() + 4);
    std::size_t at = 0;
    for (float v : values) {
        std::memcpy(chunk.data() + at, &v, 4);
        at += 4;
    }
    const std::int32_t size = static_cast<std::int32_t>(chunk.size());
    std::memcpy(chunk.data() + at, &size, 4);
    return chunk;
}

class TrackBuilder {
public:
    TrackBuilder(SongData& song, std::size_t index) : song(&song), index(index) {}
    TrackBuilder& receive(int sourceTrack, int destChannel, float volume) {
        record()->receives.push_back({sourceTrack, destChannel, volume});
        return *this;
    }
    TrackBuilder& receive(int sourceTrack, ReceiveChannel channel, float volume) {
        return receive(sourceTrack, static_cast<int>(channel), volume);
    }
    TrackBuilder& device(DeviceId type, std::vector<std::uint8_t> chunk = {}) {
        return deviceByte(static_cast<std::uint8_t>(type), std::move(chunk));
    }
    // Takes the type as a raw byte, so a song can also hold a number that no DeviceId stands for.
    TrackBuilder& deviceByte(std::uint8_t type, std::vector<std::uint8_t> chunk = {}) {
        DeviceRecord d;
        d.type = type;
        d.chunk = std::move(chunk);
        record()->devices.push_back(std::move(d));
        return *this;
    }
    TrackBuilder& event(int delta, int type, int note, int velocity = 100) {
        record()->events.push_back({delta, type, note, velocity});
        return *this;
    }
    TrackBuilder& noteOn(int delta, int note, int velocity = 100) {
        return event(delta, static_cast<int>(EventType::NoteOn), note, velocity);
    }
    TrackBuilder& noteOff(int delta, int note) {
        return event(delta, static_cast<int>(EventType::NoteOff), note, 0);
    }
    TrackBuilder& automation(int deviceIndex, int paramIndex,
                             std::initializer_list<AutomationPoint> points) {
        AutomationRecord a;
        a.deviceIndex = deviceIndex;
        a.paramIndex = paramIndex;
        a.points = points;
        record()->automations.push_back(std::move(a));
        return *this;
    }

private:
    SongData* song;
    // An index, not a pointer to the track: adding another track can move the vector's storage,
    // and record() looks the track up afresh on each call.
    std::size_t index;
    TrackRecord* record() { return &song->tracks[index]; }
};

class BlobBuilder {
public:
    BlobBuilder(int tempo = 120, int sampleRate = 44100, double length = 1.0) {
        data.tempo = tempo;
        data.sampleRate = sampleRate;
        data.length = length;
    }
    TrackBuilder track(float volume = 1.0f) {
        data.tracks.emplace_back();
        data.tracks.back().volume = volume;
        return TrackBuilder(data, data.tracks.size() - 1);
    }
    // Leaves the data as it is, so a test can take the bytes, add more and take them again.
    std::vector<std::uint8_t> bytes() const { return BlobWriter::write(data); }

    SongData data;
};
