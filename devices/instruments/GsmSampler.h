#pragma once
// One-shot sampler: plays its GSM 06.10 recording from start to end, one stored sample per
// frame, every time a note starts. The recording is decoded once, when the chunk is applied.
// Pitch, velocity, note-off and unison settings make no difference; it has no parameters.
#include <cstdint>
#include <span>
#include <vector>

#include "devices/ParamInfo.h"
#include "devices/SynthDevice.h"
#include "devices/instruments/SamplerChunk.h"

class GsmSampler : public SynthDevice {
public:
    // 16-bit PCM -> float: 2^-15.
    static constexpr double kPcmScale = 3.0517578125e-05;

    GsmSampler();
    ~GsmSampler() override;

    static std::span<const ParamInfo> params() { return {}; }

    // Size 0 leaves the sampler as it is. A malformed chunk throws ChunkError and leaves the
    // sampler unchanged.
    void setChunk(const void* data, int size) override;
    // 0 (and *data untouched) until a recording has been set.
    int getChunk(void** data) override;

    // The decoded recording, each value in -1 .. 1 - 2^-15.
    std::span<const float> recording() const { return {samples.data(), samples.size()}; }

private:
    friend class SamplerVoice;

    void decodeSample(SamplerChunk parsed);

    std::vector<std::uint8_t> sampleChunk;  // what getChunk handed out last
    SamplerChunk chunk;  // format, compressed size, maximum length and data as applied
    std::vector<float> samples;
    int sampleCount = 0;
};
