// RiffWave: the little-endian numbers and the header every WAV file of the two programs starts
// with, byte for byte.
#include "io/RiffWave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each int is narrowed to one byte, so entries have to lie within 0 to 255 to appear as written.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

// Copies exactly four characters without the terminator, so the text needs at least four; "fmt "
// therefore carries its trailing space.
std::vector<std::uint8_t> tag(const char* text) {
    return std::vector<std::uint8_t>(text, text + 4);
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

// All the put calls write into the same four bytes, so what one leaves untouched shows in a later
// check.
TEST(RiffWave, NumbersAreLittleEndianBothWays) {
    std::uint8_t at[4] = {};
    RiffWave::put32(at, 0x89abcdefu);
    EXPECT_EQ(std::vector<std::uint8_t>(at, at + 4), bytes({0xef, 0xcd, 0xab, 0x89}));
    EXPECT_EQ(RiffWave::get32(at), 0x89abcdefu);
    RiffWave::put16(at, 0xfedc);
    EXPECT_EQ(RiffWave::get16(at), 0xfedc);  // the high bit is not a sign
    RiffWave::put24(at, 0xff123456u);        // the top byte is dropped
    // The last byte is still the 0x89 from put32, which shows that put24 writes three bytes and no
    // more.
    EXPECT_EQ(std::vector<std::uint8_t>(at, at + 4), bytes({0x56, 0x34, 0x12, 0x89}));
    // Starting with a byte already present shows that appending keeps the earlier content.
    std::vector<std::uint8_t> out = {7};
    RiffWave::append16(out, 0x0201);
    RiffWave::append32(out, 0x06050403u);
    EXPECT_EQ(out, bytes({7, 1, 2, 3, 4, 5, 6}));
}

// The RIFF size counts everything after its own field, including data that the header does not
// hold. For PCM that is 4 for WAVE, 8 + 16 for the format, 8 for the data chunk's head and 1200 of
// data: 1236, or 0x04d4. In the odd case the chunks state their true sizes 3 and 5, while the RIFF
// size counts them as 4 and 6.
TEST(RiffWave, HeadersOfPcmFloatAndOddChunks) {
    const struct Case {
        const char* what;
        std::vector<std::uint8_t> format;
        // Without a value the fact chunk is left out entirely; with one, the header grows by 12
        // bytes.
        std::optional<std::uint32_t> fact;
        std::uint32_t dataBytes;
        std::vector<std::uint8_t> header;
    } cases[] = {
        {"16-bit stereo PCM at 8000 Hz", RiffWave::sampleFormat(RiffWave::kPcm, 2, 8000, 2),
         std::nullopt, 1200,
         join({tag("RIFF"), bytes({0xd4, 0x04, 0, 0}), tag("WAVE"), tag("fmt "),
               bytes({16, 0, 0, 0, 1, 0, 2, 0, 0x40, 0x1f, 0, 0, 0x00, 0x7d, 0, 0, 4, 0, 16, 0}),
               tag("data"), bytes({0xb0, 0x04, 0, 0})})},
        {"float stereo at 44100 Hz with a fact chunk",
         join({RiffWave::sampleFormat(RiffWave::kFloat, 2, 44100, 4), bytes({0, 0})}), 10, 80,
         join({tag("RIFF"), bytes({80 + 50, 0, 0, 0}), tag("WAVE"), tag("fmt "),
               bytes({18, 0,    0,    0,    3, 0, 2, 0,  0x44, 0xac, 0,
                      0,  0x20, 0x62, 0x05, 0, 8, 0, 32, 0,    0,    0}),
               tag("fact"), bytes({4, 0, 0, 0, 10, 0, 0, 0}), tag("data"), bytes({80, 0, 0, 0})})},
        {"odd format and data chunks are padded", bytes({1, 2, 3}), 7, 5,
         join({tag("RIFF"), bytes({4 + 8 + 4 + 12 + 8 + 6, 0, 0, 0}), tag("WAVE"), tag("fmt "),
               bytes({3, 0, 0, 0, 1, 2, 3, 0}), tag("fact"), bytes({4, 0, 0, 0, 7, 0, 0, 0}),
               tag("data"), bytes({5, 0, 0, 0})})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RiffWave::header(c.format, c.fact, c.dataBytes), c.header) << c.what;
}
