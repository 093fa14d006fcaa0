#pragma once
// One track: its buffers, receives, device chain, note events and automations.
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Device.h"
#include "devices/DeviceFactory.h"
#include "engine/Automation.h"
#include "engine/Event.h"
#include "engine/Receive.h"

class Song;
struct TrackRecord;

class Track {
public:
    static constexpr int kChannels = 4;

    // Builds the track from its validated record; devices are configured with chunks read
    // from blob (the record's chunk offsets point into it).
    Track(Song& song, int index, const TrackRecord& record, const std::uint8_t* blob,
          DeviceCreator create);
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // Advances the track by frames frames (at most the buffers' length).
    void run(int frames);

    std::unique_ptr<float[]> bufferStorage[kChannels];
    float* buffers[kChannels] = {};
    Song& song;
    float volume = 1.0f;
    // A muted track, or one left out of a solo: it still runs (its state stays what a full
    // render gives it) but hands silence to the tracks that receive it.
    bool silenced = false;
    std::vector<Receive> receives;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<Event> events;
    std::vector<std::unique_ptr<Automation>> automations;
    int samplePosition = 0;
    int eventTime = 0;
    int nextEvent = 0;
};
