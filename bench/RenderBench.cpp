// Renders the embedded song (or its first N seconds) as the WAV export does, without writing,
// for each instruction set the CPU has, on one render thread and on all of them, and times each
// device kind alone with the song's own settings: per voice-frame for the instruments (voices
// sounding x frames), per frame for the effects. Usage: songsynth_bench [seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "devices/SimdLevel.h"
#include "devices/SynthDevice.h"
#include "engine/BlobReader.h"
#include "engine/Song.h"
#include "engine/WorkerPool.h"
#include "io/WavWriter.h"
#include "song/SongBlob.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct SongRun {
    double seconds = 0.0;
    double audioSeconds = 0.0;
    unsigned long long hash = 0;
};

SongRun renderSong(double limitSeconds, int threads) {
    DspContext::current().noiseSeed = 1;
    Song song(songBlob, static_cast<std::size_t>(songBlobSize), nullptr, threads);
    std::int64_t frames = WavWriter::frameCount(song.sampleRate, song.length);
    if (limitSeconds > 0.0)
        frames = std::min<std::int64_t>(frames,
                                        static_cast<std::int64_t>(limitSeconds * song.sampleRate));
    // As the export: runs of blocks, each run in one call.
    constexpr int kRunFrames = WavWriter::kBlocksPerBarDrawing * Song::kExportBlockFrames;
    std::vector<std::int16_t> values(2 * static_cast<std::size_t>(kRunFrames));
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a of the 16-bit values
    const auto start = Clock::now();
    for (std::int64_t position = 0; position < frames; position += kRunFrames) {
        const std::int64_t left = std::min<std::int64_t>(kRunFrames, frames - position);
        const int blocks =
            static_cast<int>((left + Song::kExportBlockFrames - 1) / Song::kExportBlockFrames);
        song.renderBlocks(values.data(), Song::kExportBlockFrames, blocks);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
        const std::size_t size = 4 * static_cast<std::size_t>(blocks) * Song::kExportBlockFrames;
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return {secondsSince(start), static_cast<double>(frames) / song.sampleRate, hash};
}

// Nanoseconds per voice-frame (instruments) or per frame (effects) of the first device of the
// kind in the song, with its settings, over a few seconds of chords or noise.
double timeKind(const SongData& data, const DeviceKind& kind) {
    const DeviceRecord* record = nullptr;
    for (const TrackRecord& track : data.tracks)
        for (const DeviceRecord& device : track.devices)
            if (record == nullptr && device.type == static_cast<std::uint8_t>(kind.id))
                record = &device;
    if (record == nullptr) return -1.0;
    std::unique_ptr<Device> device = kind.create();
    device->setSampleRate(static_cast<float>(data.sampleRate));
    device->setTempo(data.tempo);
    device->setChunk(record->chunk.data(), static_cast<int>(record->chunk.size()));
    constexpr int kBlock = Song::kExportBlockFrames;
    constexpr int kBlocks = 4 * 441;
    std::vector<float> channels[4];
    float* pointers[4];
    for (int c = 0; c < 4; ++c) {
        channels[c].assign(kBlock, 0.0f);
        pointers[c] = channels[c].data();
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    auto* synth = dynamic_cast<SynthDevice*>(device.get());
    double voiceFrames = 0.0;
    double seconds = 0.0;
    for (int block = 0; block < kBlocks; ++block) {
        if (synth != nullptr && block % 50 == 0) {
            for (int note : {57, 60, 64, 69}) synth->noteOff(note, 0);
            for (int note : {57, 60, 64, 69}) synth->noteOn(note, 100, 1);
        }
        if (synth == nullptr)
            for (auto& channel : channels)
                for (float& v : channel) v = unit(random);
        const auto start = Clock::now();
        device->run(block * 0.001, pointers, pointers, kBlock);
        seconds += secondsSince(start);
        if (synth != nullptr) {
            int sounding = 0;
            for (const auto& voice : synth->voices) sounding += voice->active;
            voiceFrames += static_cast<double>(sounding) * kBlock;
        } else {
            voiceFrames += kBlock;
        }
    }
    return voiceFrames > 0.0 ? seconds * 1e9 / voiceFrames : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const double limit = argc > 1 ? std::atof(argv[1]) : 0.0;
    const int threads = WorkerPool::configuredThreads();
    const SongData data = BlobReader(songBlob, static_cast<std::size_t>(songBlobSize)).read();
    for (SimdLevel level : cpuSimdLevels()) {
        setSimdLevel(level);
        std::printf("%s:\n", simdLevelName(level));
        for (int t : {1, threads}) {
            const SongRun run = renderSong(limit, t);
            std::printf(
                "  song, %d thread%s: %.2f s of audio in %.3f s, real-time factor %.1fx (hash "
                "%016llx)\n",
                t, t == 1 ? "" : "s", run.audioSeconds, run.seconds, run.audioSeconds / run.seconds,
                run.hash);
            if (threads == 1) break;
        }
        for (const DeviceKind& kind : DeviceKind::all()) {
            const double ns = timeKind(data, kind);
            if (ns >= 0.0)
                std::printf("  %-16s %7.1f ns per %s\n", kind.name, ns,
                            kind.instrument ? "voice-frame" : "frame");
        }
    }
    return 0;
}
