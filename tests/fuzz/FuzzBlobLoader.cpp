// Fuzz target: any byte string either loads as a song (and then renders a few blocks) or is
// rejected with a SongFormatError; nothing else may happen.
#include <cstddef>
#include <cstdint>

#include "devices/DspContext.h"
#include "engine/Song.h"
#include "engine/SongFormatError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        Song song(data, size);
        std::int16_t values[200];
        for (int block = 0; block < 20; ++block) song.renderSamples(values, 200);
    } catch (const SongFormatError&) {
    }
    DspContext::current().sampleRate = 44100.0;
    DspContext::current().tempo = 120;
    DspContext::current().noiseSeed = 1;
    return 0;
}
