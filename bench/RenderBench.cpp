// Renders the embedded song (or its first N seconds) as the WAV export does, without writing,
// and reports the real-time factor. Usage: songsynth_bench [seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/Song.h"
#include "player/WavWriter.h"
#include "song/SongBlob.h"

int main(int argc, char** argv) {
    const auto loadStart = std::chrono::steady_clock::now();
    auto song = std::make_unique<Song>(songBlob, static_cast<std::size_t>(songBlobSize));
    const auto loadEnd = std::chrono::steady_clock::now();
    std::int64_t frames = WavWriter::frameCount(song->sampleRate, song->length);
    if (argc > 1) frames = std::min<std::int64_t>(frames, std::atof(argv[1]) * song->sampleRate);
    std::int16_t values[2 * WavWriter::kBlockFrames];
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a of the 16-bit values
    for (std::int64_t position = 0; position < frames; position += WavWriter::kBlockFrames) {
        song->renderSamples(values, 2 * WavWriter::kBlockFrames);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(values);
        for (std::size_t i = 0; i < sizeof values; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    const auto renderEnd = std::chrono::steady_clock::now();
    const double loadSeconds = std::chrono::duration<double>(loadEnd - loadStart).count();
    const double renderSeconds = std::chrono::duration<double>(renderEnd - loadEnd).count();
    const double audioSeconds = static_cast<double>(frames) / song->sampleRate;
    std::printf("load %.3f s; rendered %.2f s of audio in %.3f s: real-time factor %.1fx (hash %016llx)\n",
                loadSeconds, audioSeconds, renderSeconds, audioSeconds / renderSeconds, static_cast<unsigned long long>(hash));
    return 0;
}
