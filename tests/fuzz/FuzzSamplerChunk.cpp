// Fuzz target: any byte string given to the sampler as its chunk is either applied (and the
// recording then plays) or rejected with a ChunkError.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/ChunkError.h"
#include "devices/instruments/GsmSampler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the chunk is caught by AddressSanitizer.
    std::vector<std::uint8_t> chunk(data, data + size);
    GsmSampler sampler;
    try {
        sampler.setChunk(chunk.data(), static_cast<int>(chunk.size()));
    } catch (const ChunkError&) {
        return 0;
    }
    void* applied = nullptr;
    sampler.getChunk(&applied);
    std::vector<float> channels[4];
    for (auto& c : channels) c.assign(256, 0.0f);
    float* buffers[4] = {channels[0].data(), channels[1].data(), channels[2].data(),
                         channels[3].data()};
    sampler.noteOn(60, 100, 3);
    sampler.noteOn(60, 100, 200);
    for (int block = 0; block < 8; ++block)
        sampler.run(block * 256 / 44100.0, buffers, buffers, 256);
    return 0;
}
