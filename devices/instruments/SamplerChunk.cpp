/*
 * Converts the sampler's chunk between little-endian bytes and a struct, whatever the byte order
 * of the host. parse() checks the header, then the format fields, then the announced lengths, and
 * copies the format and data only after all checks have passed; each rejection leaves through
 * fail() as a ChunkError. bytes() writes the same layout back and appends the total size, which
 * parse() does not read.
 */
#include "devices/instruments/SamplerChunk.h"

#include <algorithm>
#include <string>

#include "devices/ChunkError.h"

namespace {
// Offsets inside the WAVEFORMATEX.
constexpr int kFormatTagOffset = 0;
constexpr int kChannelsOffset = 2;
constexpr int kBlockAlignOffset = 12;
constexpr int kExtraSizeOffset = 16;
constexpr int kSamplesPerBlockOffset = 18;
constexpr int kSamplesPerBlockBytes = 2;

// Low byte first: 0x40, 0x01 reads as 64 + 256 = 320.
std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int32_t readI32(const std::uint8_t* p) {
    // Assembled unsigned, because shifting the top byte into the sign bit of an int is best
    // avoided. Four 0xFF bytes come out as -1.
    const std::uint32_t u =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

void writeI32(std::uint8_t* p, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

[[noreturn]] void fail(const std::string& what) { throw ChunkError(what); }
}  // namespace

SamplerChunk SamplerChunk::parse(const void* data, int size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The 26 bytes are 8 of fixed header plus 18 of format, enough for every field read before
    // formatEnd is known.
    if (size < kHeaderBytes || bytes == nullptr)
        fail("sampler chunk of " + std::to_string(size) + " bytes is shorter than its " +
             std::to_string(kHeaderBytes) + "-byte header");

    SamplerChunk chunk;
    chunk.compressedSize = readI32(bytes);
    chunk.maxSamples = readI32(bytes + 4);
    const std::uint8_t* format = bytes + kFixedHeaderBytes;
    const std::uint16_t formatTag = readU16(format + kFormatTagOffset);
    const std::uint16_t channels = readU16(format + kChannelsOffset);
    const std::uint16_t blockAlign = readU16(format + kBlockAlignOffset);
    const std::uint16_t extraSize = readU16(format + kExtraSizeOffset);

    // A negative size would slip through the end-of-chunk test below and give the final copy a
    // range that runs backwards.
    if (chunk.compressedSize < 0)
        fail("compressed size " + std::to_string(chunk.compressedSize) + " is negative");
    if (chunk.maxSamples < 0)
        fail("maximum sample count " + std::to_string(chunk.maxSamples) + " is negative");
    if (formatTag != kGsm610FormatTag)
        fail("format tag " + std::to_string(formatTag) + " is not GSM 06.10 (" +
             std::to_string(kGsm610FormatTag) + ")");
    if (channels != 1)
        fail(std::to_string(channels) + " channels; only mono recordings are supported");
    if (blockAlign != kGsm610BlockAlign)
        fail("block alignment " + std::to_string(blockAlign) + " is not " +
             std::to_string(kGsm610BlockAlign) + " bytes");
    if (extraSize < kSamplesPerBlockBytes)
        fail("format has " + std::to_string(extraSize) +
             " extra bytes, too few for the samples per block");

    // 64-bit sums: a huge announced size must not wrap around.
    const long long formatEnd = static_cast<long long>(kHeaderBytes) + extraSize;
    // Has to come before the samples per block are read, since they lie in the extra bytes. With 2
    // extra bytes the format ends at 26 + 2 = 28.
    if (formatEnd > size)
        fail("format with " + std::to_string(extraSize) + " extra bytes runs past the end of the " +
             std::to_string(size) + "-byte chunk");
    const std::uint16_t samplesPerBlock = readU16(format + kSamplesPerBlockOffset);
    if (samplesPerBlock != kGsm610SamplesPerBlock)
        fail(std::to_string(samplesPerBlock) + " samples per block; GSM 06.10 blocks hold " +
             std::to_string(kGsm610SamplesPerBlock));
    // Bytes left over after the data are accepted, which is how the trailing total size passes.
    if (formatEnd + chunk.compressedSize > size)
        fail("announces " + std::to_string(chunk.compressedSize) +
             " bytes of compressed data but only " + std::to_string(size - formatEnd) +
             " follow the format");
    // Zero passes: such a chunk holds no recording, and GsmSampler::getChunk then returns 0.
    if (chunk.compressedSize % kGsm610BlockAlign != 0)
        fail("compressed size " + std::to_string(chunk.compressedSize) +
             " ends in a partial block (not a multiple of " + std::to_string(kGsm610BlockAlign) +
             " bytes)");

    chunk.format.assign(format, bytes + formatEnd);
    chunk.compressedData.assign(bytes + formatEnd, bytes + formatEnd + chunk.compressedSize);
    return chunk;
}

std::vector<std::uint8_t> SamplerChunk::bytes() const {
    // The total counts its own four bytes: a 20-byte format and one 65-byte block give 8 + 20 + 65
    // + 4 = 97.
    const std::size_t total =
        kFixedHeaderBytes + format.size() + compressedData.size() + kTrailerBytes;
    std::vector<std::uint8_t> out(total);
    // Written as stored, not derived from compressedData, so the two must agree; parse()
    // guarantees that for the chunks it returns.
    writeI32(out.data(), compressedSize);
    writeI32(out.data() + 4, maxSamples);
    std::uint8_t* at = std::copy(format.begin(), format.end(), out.data() + kFixedHeaderBytes);
    at = std::copy(compressedData.begin(), compressedData.end(), at);
    writeI32(at, static_cast<std::int32_t>(total));
    return out;
}
