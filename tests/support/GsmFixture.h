/*
 * Supplies the sampler tests with a chunk built from a real recording and with the samples
 * expected when it is decoded. chirpChunk() takes the WAV through splitWav() and samplerChunk(),
 * while chirpReference() reads the expected PCM from a second file. The functions share no state
 * and read their files again on each call. A file that cannot be opened or a damaged WAV throws
 * std::runtime_error, so a test stops there rather than running on empty data.
 */
#pragma once
// Loads the GSM 06.10 test recording and turns a GSM WAV file into a sampler chunk: the WAV's
// "fmt " body is the chunk's format, its "data" body the compressed data.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace gsmfixture {

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string dataPath(const std::string& name) {
    return std::string(SONGSYNTH_TEST_DATA) + "/gsm/" + name;
}

inline std::vector<std::uint8_t> chirpWav() { return readFile(dataPath("chirp.wav")); }

// FFmpeg's decoding of chirp.wav.
inline std::vector<std::int16_t> chirpReference() {
    const std::vector<std::uint8_t> raw = readFile(dataPath("chirp.ffmpeg.s16le"));
    // Two little-endian bytes make one sample, so 0x34 0x12 becomes 0x1234; an odd last byte would
    // be dropped by the division.
    std::vector<std::int16_t> pcm(raw.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    return pcm;
}

struct WavParts {
    std::vector<std::uint8_t> format;
    std::vector<std::uint8_t> data;
};

inline std::uint32_t readU32(const std::uint8_t* p) {
    // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
    // signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline WavParts splitWav(const std::vector<std::uint8_t>& wav) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 ||
        std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");
    WavParts parts;
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint32_t length = readU32(wav.data() + at + 4);
        const std::size_t body = at + 8;
        if (length > wav.size() - body) throw std::runtime_error("WAV chunk runs past the file");
        if (std::memcmp(wav.data() + at, "fmt ", 4) == 0)
            parts.format.assign(wav.begin() + body, wav.begin() + body + length);
        else if (std::memcmp(wav.data() + at, "data", 4) == 0)
            parts.data.assign(wav.begin() + body, wav.begin() + body + length);
        // RIFF pads a chunk of odd length to an even one without counting the pad byte, so a
        // length of 33 moves on by 34.
        at = body + length + (length & 1);
    }
    return parts;
}

inline void appendI32(std::vector<std::uint8_t>& out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// compressedSize, maxSamples, format, data, total size.
inline std::vector<std::uint8_t> samplerChunk(const std::vector<std::uint8_t>& format,
                                              const std::vector<std::uint8_t>& data,
                                              std::int32_t maxSamples) {
    std::vector<std::uint8_t> chunk;
    appendI32(chunk, static_cast<std::int32_t>(data.size()));
    appendI32(chunk, maxSamples);
    chunk.insert(chunk.end(), format.begin(), format.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The trailing size counts its own four bytes: 20 bytes of format and 130 of data give 158
    // before it, and 162 is stored.
    appendI32(chunk, static_cast<std::int32_t>(chunk.size() + 4));
    return chunk;
}

// The maximum length the song's 26-block samplers announce.
constexpr std::int32_t kChirpMaxSamples = 16412;

inline std::vector<std::uint8_t> chirpChunk(std::int32_t maxSamples = kChirpMaxSamples) {
    const WavParts parts = splitWav(chirpWav());
    return samplerChunk(parts.format, parts.data, maxSamples);
}

}  // namespace gsmfixture
