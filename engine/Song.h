#pragma once
// The loaded song: header values and the tracks that render it, the last being the master.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Device.h"
#include "devices/DeviceFactory.h"
#include "devices/DspContext.h"
#include "engine/BlockScheduler.h"
#include "engine/Track.h"

class Song {
public:
    // The export renders in blocks of this many frames. Where a block starts decides where
    // automation steps and effect chunks fall, so it decides the output bytes: every render that
    // must match `songsynth -w` uses it.
    static constexpr int kExportBlockFrames = 100;

    // Loads a song from its blob, which must outlive the song. Throws SongFormatError when the
    // blob is malformed or uses a device kind that this build lacks. create, when given, makes
    // the devices in place of the kinds' table (test doubles).
    // threads: render threads; 0 takes SONGSYNTH_THREADS or every core.
    Song(const std::uint8_t* blob, std::size_t size, DeviceCreator create = nullptr,
         int threads = 0);
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
    ~Song();

    // Renders valueCount / 2 frames of the master track as interleaved 16-bit values.
    void renderSamples(std::int16_t* values, int valueCount);
    // Renders blocks blocks of blockFrames frames (1..sampleRate) each into values, 2 x
    // blockFrames x blocks of them: the values of as many calls of renderSamples, one block
    // each, but on several threads a block's last levels can run beside the next block.
    void renderBlocks(std::int16_t* values, int blockFrames, int blocks);
    // Advances every track by one block of frames (0..sampleRate): afterwards each track's
    // buffers hold its output of that block, the master's main pair being the mix.
    void renderBlock(int frames);
    // Render threads in use (SONGSYNTH_THREADS, or every core).
    int threadCount() const;

    // The song's own sample rate, tempo and noise source: the devices work in it while the song
    // loads and renders, on whichever thread does so, and in no other song's.
    DspContext context;
    int tempo = 0;
    int sampleRate = 0;
    double length = 0.0;
    std::vector<std::unique_ptr<Track>> tracks;
    std::unique_ptr<BlockScheduler> scheduler;
    // Non-finite master samples met by the output conversion (written as 0 or clamped).
    long long nonFiniteSamples = 0;

private:
    // The master's main pair of the block just rendered, frames frames, as interleaved values.
    void takeMaster(std::int16_t* values, int frames);
    // Marks the tracks whose output reaches the master through main receives (Track::heard).
    void markHeardTracks();
};

// Master sample -> 16-bit value: scaled by 32767, rounded to nearest even, clamped; NaN gives 0.
std::int16_t toPcm16(float sample);
