// GSM 06.10 decoding checked against an independent decoder's output for the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/instruments/GsmDecoder.h"
#include "tests/support/GsmFixture.h"

namespace {

struct Chirp {
    gsmfixture::WavParts wav = gsmfixture::splitWav(gsmfixture::chirpWav());
    std::vector<std::int16_t> reference = gsmfixture::chirpReference();
};

std::vector<std::int16_t> prefix(const std::vector<std::int16_t>& v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

}  // namespace

TEST(GsmDecoder, MatchesIndependentDecoderSampleForSample) {
    const Chirp chirp;
    ASSERT_EQ(chirp.wav.data.size(), 26u * GsmDecoder::kBlockBytes);
    ASSERT_EQ(chirp.reference.size(), 8320u);
    const std::vector<std::int16_t> pcm =
        GsmDecoder::decode(chirp.wav.data.data(), chirp.wav.data.size(), 100000);
    ASSERT_EQ(pcm.size(), 8320u);
    const auto mismatch = std::mismatch(pcm.begin(), pcm.end(), chirp.reference.begin());
    EXPECT_EQ(mismatch.first, pcm.end())
        << "first difference at sample " << (mismatch.first - pcm.begin()) << ": "
        << *mismatch.first << " instead of " << *mismatch.second;
    // The recording reaches both ends of the 16-bit range, so saturation is covered.
    EXPECT_EQ(*std::min_element(pcm.begin(), pcm.end()), -32768);
    EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 32700);
}

TEST(GsmDecoder, KeepsAtMostMaxSamplesAndOnlyWholeBlocks) {
    const Chirp chirp;
    const auto& data = chirp.wav.data;
    struct Case {
        std::size_t bytes;
        int maxSamples;
        std::size_t expected;
    };
    const Case cases[] = {
        {data.size(), 8320, 8320},  // exactly the decoded length
        {data.size(), 1000, 1000},  // cut inside the fourth block
        {data.size(), 320, 320},    // cut on a block boundary
        {data.size(), 0, 0},
        {data.size(), -5, 0},
        {data.size() - 1, 100000, 8000},  // the partial last block is not decoded
        {64, 100000, 0},
        {0, 100000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, maxSamples " << c.maxSamples);
        const std::vector<std::int16_t> pcm =
            GsmDecoder::decode(data.data(), c.bytes, c.maxSamples);
        EXPECT_EQ(pcm, prefix(chirp.reference, c.expected));
    }
}

TEST(GsmDecoder, EachDecodeStartsFromAFreshState) {
    const Chirp chirp;
    const auto& data = chirp.wav.data;
    const auto first = GsmDecoder::decode(data.data(), data.size(), 100000);
    const auto second = GsmDecoder::decode(data.data(), data.size(), 100000);
    // A decoder state left over from the first call would change the second's output.
    EXPECT_EQ(first, second);
    EXPECT_EQ(second, chirp.reference);
}
