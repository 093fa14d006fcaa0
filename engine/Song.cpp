/*
 * Loads a song blob into tracks and renders the last of them, the master, to 16-bit stereo.
 * Loading has a fixed order: header values, tracks, the links between them, then the scheduler.
 * Rendering opens the song's DspContext on the calling thread and lets the scheduler run the
 * tracks; renderSamples and renderBlocks then have takeMaster convert what the master's buffers
 * hold.
 */
#include "engine/Song.h"

#include <algorithm>
#include <cmath>

#include "devices/DeviceFactory.h"
#include "devices/DspContext.h"
#include "engine/BlobReader.h"
#include "engine/SongData.h"

Song::Song(const std::uint8_t* blob, std::size_t size, DeviceCreator create, int threads) {
    const DspContext::Scope scope(context);
    const SongData data = BlobReader(blob, size).read();
    // Track's constructor reads tempo and sampleRate through the song, so they are set before any
    // track is made.
    tempo = data.tempo;
    sampleRate = data.sampleRate;
    length = data.length;
    tracks.reserve(data.tracks.size());
    for (std::size_t t = 0; t < data.tracks.size(); ++t) {
        tracks.push_back(
            std::make_unique<Track>(*this, static_cast<int>(t), data.tracks[t], blob, create));
    }
    // Waits until all tracks exist, because a receive may need storage in a track later than its
    // own.
    for (auto& track : tracks) track->connectReceives();
    markHeardTracks();
    scheduler = std::make_unique<BlockScheduler>(
        *this, threads > 0 ? threads : WorkerPool::configuredThreads());
    context.noiseSeed = 1;  // the voices drew their start phases while loading
}

void Song::markHeardTracks() {
    if (tracks.empty()) return;
    for (auto& track : tracks) track->heard = false;
    std::vector<Track*> pending{tracks.back().get()};
    while (!pending.empty()) {
        Track* track = pending.back();
        pending.pop_back();
        // A track can be pushed by several receivers or around a feedback loop; passing over
        // marked ones lets the walk end.
        if (track->heard) continue;
        track->heard = true;
        for (const Receive& r : track->receives)
            if (r.destChannel != static_cast<int>(ReceiveChannel::SideChain))
                pending.push_back(tracks[r.sourceTrack].get());
    }
}

int Song::threadCount() const { return scheduler->threadCount(); }

void Song::renderBlock(int frames) {
    const DspContext::Scope scope(context);
    scheduler->render(frames);
}

Song::~Song() = default;

std::int16_t toPcm16(float sample) {
    const double scaled = static_cast<double>(sample) * 32767.0;
    if (std::isnan(scaled)) return 0;
    // The bounds come before lrint, so infinities and oversized samples never reach the narrowing
    // cast.
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<std::int16_t>(std::lrint(scaled));
}

void Song::renderSamples(std::int16_t* values, int valueCount) {
    if (valueCount < 0) return;
    // Blocks never exceed the track buffers; a larger request is rendered as several blocks.
    int done = 0;
    const int frames = valueCount / 2;
    do {
        const int block = std::min(frames - done, sampleRate);
        renderBlock(block);
        takeMaster(values + 2 * done, block);
        done += block;
    } while (done < frames);
    if (valueCount % 2 != 0) values[valueCount - 1] = 0;
}

void Song::takeMaster(std::int16_t* values, int frames) {
    const Track& master = *tracks.back();
    for (int i = 0; i < 2 * frames; ++i) {
        const float s = master.buffers[i % 2][i / 2];
        if (!std::isfinite(s)) ++nonFiniteSamples;
        values[i] = toPcm16(s);
    }
}

void Song::renderBlocks(std::int16_t* values, int blockFrames, int blocks) {
    struct Target {
        Song* song;
        std::int16_t* values;
        int frames;
    } target{this, values, blockFrames};
    const DspContext::Scope scope(context);
    scheduler->renderBlocks(
        blockFrames, blocks,
        [](void* context, int block) {
            const Target& t = *static_cast<const Target*>(context);
            // Block 3 of 100 frames starts at value 600. The master's current buffers are read, so
            // this must run while they still hold that block.
            t.song->takeMaster(t.values + 2 * static_cast<std::ptrdiff_t>(t.frames) * block,
                               t.frames);
        },
        &target);
}
