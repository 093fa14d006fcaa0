#pragma once
// GSM 06.10 full-rate decoding of the WAV framing (format tag 49): 65-byte blocks, each holding
// two frames of 160 samples packed as 33 + 32 bytes. One decoder per recording: the decoder
// state carries over from block to block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct gsm_state;

class GsmDecoder {
public:
    static constexpr int kBlockBytes = 65;
    static constexpr int kSamplesPerBlock = 320;

    GsmDecoder();
    GsmDecoder(const GsmDecoder&) = delete;
    GsmDecoder& operator=(const GsmDecoder&) = delete;
    ~GsmDecoder();

    // Decodes one block into kSamplesPerBlock 16-bit samples.
    void decodeBlock(const std::uint8_t* block, std::int16_t* pcm);

    // Decodes the whole blocks of data (a trailing partial block is ignored) with a fresh
    // decoder and keeps at most maxSamples samples.
    static std::vector<std::int16_t> decode(const std::uint8_t* data, std::size_t size,
                                            int maxSamples);

private:
    struct StateDeleter {
        void operator()(gsm_state* state) const;
    };
    std::unique_ptr<gsm_state, StateDeleter> state;
};
