/*
 * Turns an audio file into a sampler chunk and loads it into a new GsmSampler, giving null and a
 * message when the file is unsuitable or a standard exception is thrown on the way.
 */
#include "plugins/lv2/Lv2SampleLoader.h"

#include <exception>

#include "devices/instruments/GsmSampler.h"
#include "devices/instruments/SamplerChunk.h"
#include "songc/samples/SamplerRecording.h"

std::unique_ptr<Device> Lv2SampleLoader::load(const std::string& path, double sampleRate,
                                              std::string& message) {
    try {
        SamplerRecording recording = SamplerRecording::load(path, static_cast<int>(sampleRate));
        // The chunk must hold whole blocks, so a leftover part of a block is refused before a
        // sampler is created.
        if (recording.data.size() % SamplerChunk::kGsm610BlockAlign != 0) {
            message = path + " holds no whole number of GSM 06.10 blocks";
            return nullptr;
        }
        SamplerChunk chunk;
        // Size and sample count are read before the data is moved out of the recording.
        chunk.compressedSize = static_cast<std::int32_t>(recording.data.size());
        chunk.maxSamples = recording.sampleCount();
        chunk.format = std::move(recording.format);
        chunk.compressedData = std::move(recording.data);
        const std::vector<std::uint8_t> bytes = chunk.bytes();
        auto sampler = std::make_unique<GsmSampler>();
        sampler->setChunk(bytes.data(), static_cast<int>(bytes.size()));
        return sampler;
    } catch (const std::exception& e) {
        message = e.what();
        return nullptr;
    }
}
