// Parsing and rebuilding the sampler chunk, and rejecting malformed ones without over-reading.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/ChunkError.h"
#include "devices/instruments/SamplerChunk.h"
#include "tests/support/GsmFixture.h"

namespace {

// Byte offsets in the chirp chunk.
constexpr std::size_t kCompressedSizeAt = 0;
constexpr std::size_t kMaxSamplesAt = 4;
constexpr std::size_t kFormatTagAt = 8;
constexpr std::size_t kChannelsAt = 10;
constexpr std::size_t kBlockAlignAt = 20;
// The fixed header ends with this field, at 26 bytes. It says how many format bytes follow: two in
// the chirp chunk, the samples per block, which puts the compressed data at 28.
constexpr std::size_t kExtraSizeAt = 24;
constexpr std::size_t kSamplesPerBlockAt = 26;
constexpr std::size_t kDataAt = 28;

// Writes the low byte first and overwrites in place, so both bytes must already exist in the
// vector.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The value goes through an unsigned type so that negative numbers shift as plain bits: -65
// becomes the bytes BF FF FF FF.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

TEST(SamplerChunk, ParsesTheWavPartsAndRebuildsTheSameBytes) {
    // The expected format and data come from splitting the WAV file itself, so they do not depend
    // on the parser under test.
    const gsmfixture::WavParts wav = gsmfixture::splitWav(gsmfixture::chirpWav());
    const std::vector<std::uint8_t> bytes = gsmfixture::chirpChunk(16412);
    // 1690 bytes of data, 2 extra format bytes, and 30 fixed ones: the 26-byte header and the
    // 4-byte trailing size.
    ASSERT_EQ(bytes.size(), 1690u + 2 + 30);
    const SamplerChunk chunk = SamplerChunk::parse(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(chunk.compressedSize, 1690);
    EXPECT_EQ(chunk.maxSamples, 16412);
    EXPECT_EQ(chunk.format, wav.format);
    EXPECT_EQ(chunk.compressedData, wav.data);
    EXPECT_EQ(chunk.bytes(), bytes);

    // The trailing size field is neither needed nor checked.
    const std::vector<std::uint8_t> noTrailer(bytes.begin(), bytes.end() - 4);
    // Parsing drops the trailer and bytes() writes a fresh one, so a missing or wrong trailer
    // still rebuilds to the original chunk.
    EXPECT_EQ(SamplerChunk::parse(noTrailer.data(), static_cast<int>(noTrailer.size())).bytes(),
              bytes);
    std::vector<std::uint8_t> wrongTrailer = bytes;
    put32(wrongTrailer, wrongTrailer.size() - 4, 7);
    EXPECT_EQ(
        SamplerChunk::parse(wrongTrailer.data(), static_cast<int>(wrongTrailer.size())).bytes(),
        bytes);

    // No compressed data at all is a valid, silent recording.
    std::vector<std::uint8_t> empty(bytes.begin(), bytes.begin() + kDataAt);
    // The announced size must be zeroed as well: with 1690 left in place, the same 28 bytes are
    // rejected because no data follows.
    put32(empty, kCompressedSizeAt, 0);
    const SamplerChunk none = SamplerChunk::parse(empty.data(), static_cast<int>(empty.size()));
    EXPECT_EQ(none.compressedSize, 0);
    EXPECT_TRUE(none.compressedData.empty());
}

TEST(SamplerChunk, RejectsMalformedChunks) {
    const std::vector<std::uint8_t> good = gsmfixture::chirpChunk();
    using Edit = std::function<void(std::vector<std::uint8_t>&)>;
    // Returns an edit that holds the size by value, so it can be stored in the table and applied
    // later to a copy of the chunk.
    auto truncate = [](std::size_t size) {
        return [size](std::vector<std::uint8_t>& b) { b.resize(size); };
    };
    // messagePart must occur in the error text, so a chunk turned away for some other reason fails
    // its case.
    struct Case {
        const char* name;
        Edit edit;
        const char* messagePart;
    };
    // Sizes are chosen so that one rule alone is broken. The data is 26 blocks of 65 bytes; 1690 +
    // 65 and -65 are still whole blocks, so only the shortage or the sign is at fault, while 1689
    // leaves 64 bytes over with all its data present.
    const Case cases[] = {
        {"one byte", truncate(1), "shorter than its 26-byte header"},
        {"header cut short", truncate(25), "shorter than its 26-byte header"},
        {"samples per block cut off", truncate(27), "runs past the end"},
        {"data cut short by one byte", truncate(kDataAt + 1689), "only 1689 follow"},
        {"data announced but absent", truncate(kDataAt), "only 0 follow"},
        {"one block too many announced", [](auto& b) { put32(b, kCompressedSizeAt, 1690 + 65); },
         "announces 1755 bytes"},
        {"huge compressed size", [](auto& b) { put32(b, kCompressedSizeAt, INT_MAX); },
         "announces 2147483647 bytes"},
        {"negative compressed size", [](auto& b) { put32(b, kCompressedSizeAt, -65); },
         "is negative"},
        {"negative maximum length", [](auto& b) { put32(b, kMaxSamplesAt, -1); }, "is negative"},
        {"PCM format tag", [](auto& b) { put16(b, kFormatTagAt, 1); }, "format tag 1"},
        {"IMA ADPCM format tag", [](auto& b) { put16(b, kFormatTagAt, 0x11); }, "format tag 17"},
        {"stereo", [](auto& b) { put16(b, kChannelsAt, 2); }, "2 channels"},
        {"no channels", [](auto& b) { put16(b, kChannelsAt, 0); }, "0 channels"},
        {"block alignment 64", [](auto& b) { put16(b, kBlockAlignAt, 64); }, "block alignment 64"},
        {"block alignment 130", [](auto& b) { put16(b, kBlockAlignAt, 130); },
         "block alignment 130"},
        {"no extra format bytes", [](auto& b) { put16(b, kExtraSizeAt, 0); }, "0 extra bytes"},
        {"extra format bytes past the end", [](auto& b) { put16(b, kExtraSizeAt, 0xffff); },
         "runs past the end"},
        {"160 samples per block", [](auto& b) { put16(b, kSamplesPerBlockAt, 160); },
         "160 samples per block"},
        {"trailing partial block", [](auto& b) { put32(b, kCompressedSizeAt, 1689); },
         "partial block"},
        {"trailing partial block, data exactly present",
         [](auto& b) {
             // 1626 bytes are 25 blocks and one byte. Cutting the chunk to match removes the
             // trailer and the spare data, so the size agrees with what follows and only the
             // partial block is left to report.
             put32(b, kCompressedSizeAt, 1690 - 64);
             b.resize(kDataAt + 1690 - 64);
         },
         "partial block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        // Shrinking a vector keeps its capacity, so reads past the new end could go unnoticed in
        // this one.
        c.edit(bytes);
        // An exact-sized copy, so a sanitizer build catches any read past the chunk.
        const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        // The failure is recorded only if parse returns. Exceptions other than ChunkError are not
        // caught here and fail the test by themselves.
        try {
            SamplerChunk::parse(exact.data(), static_cast<int>(exact.size()));
            ADD_FAILURE() << "accepted";
        } catch (const ChunkError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}
