/*
 * Turns a stored chunk into playable samples and gives the recording back as bytes. setChunk()
 * parses and decodes into locals before replacing anything; SamplerVoice then reads the float
 * samples directly, and getChunk() rebuilds the bytes from the chunk that was kept.
 */
#include "devices/instruments/GsmSampler.h"

#include <memory>
#include <utility>

#include "devices/instruments/GsmDecoder.h"
#include "devices/instruments/SamplerVoice.h"

GsmSampler::GsmSampler() : SynthDevice(params()) {
    for (auto& voice : voices) voice = std::make_unique<SamplerVoice>(this);
}

GsmSampler::~GsmSampler() = default;

void GsmSampler::setChunk(const void* data, int size) {
    // parse() would reject an empty chunk as too short, so size 0 has to leave first.
    if (size == 0) return;
    decodeSample(SamplerChunk::parse(data, size));
}

// Everything that can fail happens before the sampler's state is replaced.
void GsmSampler::decodeSample(SamplerChunk parsed) {
    const std::vector<std::int16_t> pcm = GsmDecoder::decode(
        parsed.compressedData.data(), parsed.compressedData.size(), parsed.maxSamples);
    std::vector<float> decoded(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        decoded[i] = static_cast<float>(pcm[i] * kPcmScale);
    chunk = std::move(parsed);
    samples = std::move(decoded);
    sampleCount = static_cast<int>(samples.size());
}

int GsmSampler::getChunk(void** data) {
    if (chunk.compressedData.empty()) return 0;
    // The caller receives a bare pointer, so the bytes live in a member until the next call
    // replaces them.
    sampleChunk = chunk.bytes();
    *data = sampleChunk.data();
    return static_cast<int>(sampleChunk.size());
}
