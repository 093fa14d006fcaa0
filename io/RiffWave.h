#pragma once
// The RIFF/WAVE layout of every WAV file the player and songc write, in one place: the
// little-endian byte order of its numbers, and the header that stands before the samples (the
// RIFF size, the format chunk, an optional fact chunk and the data chunk's tag and size).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class RiffWave {
public:
    // Format tags.
    static constexpr std::uint16_t kPcm = 1;
    static constexpr std::uint16_t kFloat = 3;

    // Little-endian numbers, as RIFF stores every one; put24 writes the low three bytes.
    static void put16(std::uint8_t* at, std::uint16_t value);
    static void put24(std::uint8_t* at, std::uint32_t value);
    static void put32(std::uint8_t* at, std::uint32_t value);
    static void append16(std::vector<std::uint8_t>& out, std::uint16_t value);
    static void append32(std::vector<std::uint8_t>& out, std::uint32_t value);
    static std::uint16_t get16(const std::uint8_t* at);
    static std::uint32_t get32(const std::uint8_t* at);

    // The 16 bytes every format chunk starts with.
    static std::vector<std::uint8_t> format(std::uint16_t tag, int channels,
                                            std::uint32_t sampleRate, std::uint32_t bytesPerSecond,
                                            int blockAlign, int bitsPerSample);
    // The format of interleaved samples of bytesPerSample bytes each (PCM or float).
    static std::vector<std::uint8_t> sampleFormat(std::uint16_t tag, int channels, int sampleRate,
                                                  int bytesPerSample);

    // Everything before dataBytes bytes of samples: the RIFF and WAVE tags, a format chunk
    // holding format, a fact chunk holding factFrames when given, and the data chunk's tag and
    // size. An odd chunk body is followed by a pad byte: the format's is in the header, the
    // data's is counted in the RIFF size and left to the caller to write.
    static std::vector<std::uint8_t> header(std::span<const std::uint8_t> format,
                                            std::optional<std::uint32_t> factFrames,
                                            std::uint32_t dataBytes);
};
