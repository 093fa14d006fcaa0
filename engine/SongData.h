#pragma once
// The song blob's records as plain data: what the blob reader produces after validation and the
// blob writer serialises. Offsets locate each record in the blob it was read from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/AutomationPoint.h"
#include "engine/Event.h"
#include "engine/Receive.h"

struct DeviceRecord {
    std::uint8_t type = 0;  // DeviceId
    std::vector<std::uint8_t> chunk;
    std::size_t offset = 0;       // of the type byte
    std::size_t chunkOffset = 0;  // of the chunk's first byte
};

struct AutomationRecord {
    int deviceIndex = 0;
    int paramIndex = 0;
    std::vector<AutomationPoint> points;
    std::size_t offset = 0;
};

struct TrackRecord {
    float volume = 1.0f;
    std::vector<Receive> receives;
    std::vector<DeviceRecord> devices;
    std::vector<Event> events;
    std::vector<AutomationRecord> automations;
    std::size_t offset = 0;
};

struct SongData {
    int tempo = 120;
    int sampleRate = 44100;
    double length = 0.0;
    std::vector<TrackRecord> tracks;
};

// Loader limits beyond the record format.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;
// Resource bounds, far above any real song, so that a hostile blob cannot exhaust memory: every
// track holds four one-second buffers and every instrument a pool of 256 voices.
constexpr int kMaxTracks = 1024;
constexpr int kMaxDevices = 1024;
constexpr long long kMaxTrackBufferBytes = 1LL << 30;
// Frame counters are 32-bit, and the real-time ring renders up to a minute past the song's end.
constexpr double kRenderTailSeconds = 60.0;
inline double maxSongSeconds(int sampleRate) {
    return 2147483647.0 / sampleRate - kRenderTailSeconds;
}
