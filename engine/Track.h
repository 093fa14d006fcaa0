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
struct DeviceKind;
struct TrackRecord;

class Track {
public:
    static constexpr int kChannels = 4;

    // Builds the track from its validated record; devices are configured with chunks read
    // from blob (the record's chunk offsets point into it). The devices come from the kinds'
    // table, or from create when it is given (test doubles).
    Track(Song& song, int index, const TrackRecord& record, const std::uint8_t* blob,
          DeviceCreator create);
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // Advances the track by frames frames (at most the buffers' length), in the steps below.
    void run(int frames);

    // The steps of one block, in this order. prepare: events reach the devices' queues and the
    // automations set their parameters. mix: the buffers are cleared and the receives added.
    // runDevice: one device of the chain. finish: the volume, and the block's end.
    void prepare(int frames);
    void mix(int frames);
    void runDevice(int index, int frames);
    void finish(int frames);

    // Whether the device can draw from the shared noise source in this song: its kind can, and
    // it does not hold the kind's noise parameter at 0 with no automation to move it.
    bool canDrawNoise(int device) const;

    // Once every track exists: the later tracks this one receives from keep their previous block.
    void connectReceives();
    // Keeps channels 0 and 1 of the block just rendered, for the earlier tracks that receive from
    // this one (they hear it during the next block). Nothing to do for tracks no such receive
    // reads.
    void keepPreviousBlock(int frames);

    // A ring of blocks for its main pair, for a render that runs the next blocks of this track
    // while a later track still mixes its output of a block before (BlockScheduler::renderBlocks).
    void addBlockRing();
    // How many blocks of frames frames the ring holds (without a ring: any number).
    int ringBlocks(int frames) const;
    // The slot the next block uses (0..ringBlocks(frames)-1; the same for every track of a
    // block): the main pair points to it, and the receives from earlier tracks read their
    // sources' slot of that number. A track without a ring has one slot under every number.
    void useBufferSet(int set, int frames);
    // Starts loading what its receives from earlier tracks will mix from the given set of
    // buffers: a bus whose sources ran on another core then waits for those lines all at once
    // rather than one after another.
    void prefetchReceives(int set, int frames) const;
    // Starts loading the lines of its main buffers back into this core's cache before the block
    // writes them: a bus on another core read them in the block before.
    void prefetchOutput(int frames) const;

    // Buffers are a second long but a block uses their start: they come zeroed from calloc, so
    // the pages a render never reaches are neither written nor mapped. They start on a cache line
    // (calloc gives 16 bytes), so that a vector of sixteen floats never straddles two lines and
    // the slots of a ring share none.
    struct FreeFloats {
        void operator()(float* values) const;
    };
    using Floats = std::unique_ptr<float[], FreeFloats>;

    Floats bufferStorage[kChannels];
    float* buffers[kChannels] = {};
    Song& song;
    float volume = 1.0f;
    // A muted track, or one left out of a solo: it still runs (its state stays what a full
    // render gives it) but is left out of what is heard: the main receives of heard tracks get
    // silence from it (the master itself falls silent). Side-chain receives, and tracks that are
    // not heard (a bus that only feeds side-chains), still get its output.
    bool silenced = false;
    // Whether the track's output reaches the master through main receives (set by the song).
    bool heard = true;
    std::vector<Receive> receives;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<const DeviceKind*> kinds;  // per device: its row of the kinds' table
    std::vector<Event> events;
    std::vector<std::unique_ptr<Automation>> automations;
    int index = 0;
    int samplePosition = 0;
    int eventTime = 0;
    int nextEvent = 0;

private:
    // mix's and finish's sums, and their entry points built for each instruction set.
    void mixBody(int frames);
    void mixBaseline(int frames);
    void mixAvx2(int frames);
    void mixAvx512(int frames);
    void scaleBody(int frames);
    void scaleBaseline(int frames);
    void scaleAvx2(int frames);
    void scaleAvx512(int frames);

    static Floats zeroedFloats(int count);

    Floats previousStorage[2];
    // The main pair of the block in the given slot.
    float* output(int set, int channel, int frames) const;
    static int slotStride(int frames);

    Floats ringStorage[2];
    int ringLength = 0;  // per channel, in floats
    int bufferSet = 0;
};
