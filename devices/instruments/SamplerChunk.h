#pragma once
// The sampler's chunk: compressed size, maximum decoded length, the WAVEFORMATEX of the
// recording (with its extra bytes), the GSM 06.10 data, then the int32 total size. Parsing
// checks every size against the chunk before reading, so a malformed chunk cannot make it read
// past its end.
#include <cstdint>
#include <vector>

struct SamplerChunk {
    static constexpr int kFixedHeaderBytes = 8;  // compressedSize, maxSamples
    static constexpr int kBaseFormatBytes = 18;  // WAVEFORMATEX without its extra bytes
    static constexpr int kHeaderBytes = kFixedHeaderBytes + kBaseFormatBytes;
    static constexpr int kTrailerBytes = 4;
    static constexpr std::uint16_t kGsm610FormatTag = 49;
    static constexpr std::uint16_t kGsm610BlockAlign = 65;
    static constexpr std::uint16_t kGsm610SamplesPerBlock = 320;

    std::int32_t compressedSize = 0;
    std::int32_t maxSamples = 0;
    // The 18 + cbSize format bytes, as stored.
    std::vector<std::uint8_t> format;
    std::vector<std::uint8_t> compressedData;

    // Reads a non-empty chunk of mono GSM 06.10 in 65-byte blocks; throws ChunkError when the
    // chunk is cut short, announces more than it holds or describes another format. The
    // trailing size field is not needed.
    static SamplerChunk parse(const void* data, int size);

    // The chunk bytes, ending with the total size.
    std::vector<std::uint8_t> bytes() const;
};
