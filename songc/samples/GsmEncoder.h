#pragma once
// GSM 06.10 full-rate encoding in WAV framing (format tag 49): every 65-byte block holds two
// 160-sample frames, the first packed into 32.5 bytes and the second into the remaining 32.5.
#include <cstdint>
#include <vector>

class GsmEncoder {
public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kBlockSamples = 320;
    static constexpr int kBlockBytes = 65;

    // Encodes 16-bit samples with a fresh encoder; a final partial block is padded with
    // silence. Returns whole blocks.
    static std::vector<std::uint8_t> encode(const std::vector<std::int16_t>& pcm);
};
