#include "devices/instruments/GsmDecoder.h"

#include <gsm.h>

#include <algorithm>
#include <array>
#include <new>

namespace {
constexpr int kFrameSamples = 160;
// The first frame of a block takes 32.5 bytes; libgsm reads 33 and keeps the spare half byte
// for the second frame, which then takes the remaining 32.
constexpr int kFirstFrameBytes = 33;
}  // namespace

void GsmDecoder::StateDeleter::operator()(gsm_state* s) const { gsm_destroy(s); }

GsmDecoder::GsmDecoder() : state(gsm_create()) {
    if (!state) throw std::bad_alloc();
    int wav49 = 1;
    gsm_option(state.get(), GSM_OPT_WAV49, &wav49);
}

GsmDecoder::~GsmDecoder() = default;

void GsmDecoder::decodeBlock(const std::uint8_t* block, std::int16_t* pcm) {
    // libgsm takes non-const pointers but does not write through the input.
    auto* bytes = const_cast<gsm_byte*>(block);
    gsm_decode(state.get(), bytes, pcm);
    gsm_decode(state.get(), bytes + kFirstFrameBytes, pcm + kFrameSamples);
}

std::vector<std::int16_t> GsmDecoder::decode(const std::uint8_t* data, std::size_t size,
                                             int maxSamples) {
    std::vector<std::int16_t> pcm;
    if (maxSamples <= 0) return pcm;
    const std::size_t blocks = size / kBlockBytes;
    const std::size_t limit =
        std::min(blocks * kSamplesPerBlock, static_cast<std::size_t>(maxSamples));
    pcm.reserve(limit);
    GsmDecoder decoder;
    std::array<std::int16_t, kSamplesPerBlock> block{};
    for (std::size_t b = 0; b < blocks && pcm.size() < limit; ++b) {
        decoder.decodeBlock(data + b * kBlockBytes, block.data());
        const std::size_t take = std::min<std::size_t>(kSamplesPerBlock, limit - pcm.size());
        pcm.insert(pcm.end(), block.begin(), block.begin() + take);
    }
    return pcm;
}
