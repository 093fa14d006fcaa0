#include "songc/samples/GsmEncoder.h"

#include <gsm.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace {
// In WAV49 mode libgsm's encoder alternates: the first call of a block writes 32 bytes and
// keeps its last half byte, the second writes 33 starting with that half byte.
constexpr int kFirstFrameBytes = 32;

struct StateDeleter {
    void operator()(gsm_state* s) const { gsm_destroy(s); }
};
}  // namespace

std::vector<std::uint8_t> GsmEncoder::encode(const std::vector<std::int16_t>& pcm) {
    std::unique_ptr<gsm_state, StateDeleter> state(gsm_create());
    if (!state) throw std::bad_alloc();
    int wav49 = 1;
    gsm_option(state.get(), GSM_OPT_WAV49, &wav49);

    const std::size_t blocks = (pcm.size() + kBlockSamples - 1) / kBlockSamples;
    std::vector<std::uint8_t> out(blocks * kBlockBytes);
    std::array<gsm_signal, kBlockSamples> block{};
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t start = b * kBlockSamples;
        const std::size_t take = std::min<std::size_t>(kBlockSamples, pcm.size() - start);
        block.fill(0);
        std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(start), take, block.begin());
        std::uint8_t* dest = out.data() + b * kBlockBytes;
        gsm_encode(state.get(), block.data(), dest);
        gsm_encode(state.get(), block.data() + kFrameSamples, dest + kFirstFrameBytes);
    }
    return out;
}
