/*
 * Builds the bytes that stand before a WAV file's samples, and converts numbers to and from
 * little-endian order with shifts, so the host's own byte order plays no part. The bytes from
 * sampleFormat, or from format when the caller works out the rates itself, go to header, which
 * wraps them in chunks and fills in the sizes. The appending helpers grow the vector and leave the
 * byte order to the put functions. No state is kept between calls.
 */
#include "io/RiffWave.h"

namespace {

void appendTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

void RiffWave::put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void RiffWave::put24(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 3; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void RiffWave::put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void RiffWave::append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    // The vector grows first and data() is read afterwards, because growing may move the bytes.
    out.resize(out.size() + 2);
    put16(out.data() + out.size() - 2, value);
}

void RiffWave::append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    put32(out.data() + out.size() - 4, value);
}

std::uint16_t RiffWave::get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t RiffWave::get32(const std::uint8_t* at) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::vector<std::uint8_t> RiffWave::format(std::uint16_t tag, int channels,
                                           std::uint32_t sampleRate, std::uint32_t bytesPerSecond,
                                           int blockAlign, int bitsPerSample) {
    std::vector<std::uint8_t> out;
    append16(out, tag);
    append16(out, static_cast<std::uint16_t>(channels));
    append32(out, sampleRate);
    append32(out, bytesPerSecond);
    append16(out, static_cast<std::uint16_t>(blockAlign));
    append16(out, static_cast<std::uint16_t>(bitsPerSample));
    return out;
}

std::vector<std::uint8_t> RiffWave::sampleFormat(std::uint16_t tag, int channels, int sampleRate,
                                                 int bytesPerSample) {
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    // Two channels of 2 bytes make a 4-byte frame, so 44100 Hz gives 176400 bytes per second.
    const int frameBytes = channels * bytesPerSample;
    return format(tag, channels, rate, rate * static_cast<std::uint32_t>(frameBytes), frameBytes,
                  8 * bytesPerSample);
}

std::vector<std::uint8_t> RiffWave::header(std::span<const std::uint8_t> format,
                                           std::optional<std::uint32_t> factFrames,
                                           std::uint32_t dataBytes) {
    std::vector<std::uint8_t> out;
    appendTag(out, "RIFF");
    append32(out, 0);  // set below, once the header's size is known
    appendTag(out, "WAVE");
    appendTag(out, "fmt ");
    append32(out, static_cast<std::uint32_t>(format.size()));
    out.insert(out.end(), format.begin(), format.end());
    if (format.size() % 2 != 0) out.push_back(0);
    if (factFrames) {
        appendTag(out, "fact");
        append32(out, 4);
        append32(out, *factFrames);
    }
    appendTag(out, "data");
    append32(out, dataBytes);
    // The RIFF size leaves out its tag and itself, 8 bytes. A 16-byte format without a fact chunk
    // makes a 44-byte header, so 5 data bytes give 36 + 5 + 1 = 42.
    put32(out.data() + 4,
          static_cast<std::uint32_t>(out.size() - 8) + dataBytes + (dataBytes & 1u));
    return out;
}
