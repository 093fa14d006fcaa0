// Sampler recordings in the song compiler: GSM 06.10 encoding in WAV framing, audio files
// mixed to mono and resampled, and the sampler chunk built from them.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "devices/dsp/DspMath.h"
#include "devices/instruments/GsmDecoder.h"
#include "devices/instruments/SamplerChunk.h"
#include "songc/samples/GsmEncoder.h"
#include "songc/samples/SamplerRecording.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(SONGSYNTH_TEST_DATA) + "/songc/";

std::vector<std::uint8_t> fileBytes(const std::string& path) { return readFile(path); }

// The body of a RIFF chunk with the given tag.
std::vector<std::uint8_t> riffChunk(const std::vector<std::uint8_t>& file, const char* tag) {
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        std::uint32_t size;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (std::memcmp(file.data() + at, tag, 4) == 0)
            return std::vector<std::uint8_t>(file.begin() + at + 8, file.begin() + at + 8 + size);
        at += 8 + size + (size & 1);
    }
    return {};
}

void writePcm(const std::string& path, int rate, int channels, const std::vector<short>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_short(file, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(file);
}

}  // namespace

TEST(SongcGsm, EncoderMatchesSoxAndDecodesBack) {
    // sweep.wav: 1470 samples of 16-bit mono at 44100 Hz; sweep.sox-gsm.wav is SoX's encoding
    // of it, whose data chunk holds 5 blocks and a pad byte (see tests/data/songc/README.md).
    const std::vector<std::int16_t> pcm = SamplerRecording::readPcm(kData + "sweep.wav", 44100);
    ASSERT_EQ(pcm.size(), 1470u);
    const SamplerRecording ours = SamplerRecording::encode(pcm, 44100);
    std::vector<std::uint8_t> sox = riffChunk(fileBytes(kData + "sweep.sox-gsm.wav"), "data");
    ASSERT_EQ(sox.size(), 5u * 65u + 1u);
    sox.pop_back();
    EXPECT_EQ(ours.data, sox);
    EXPECT_EQ(ours.sampleCount(), 1600);

    const std::vector<std::int16_t> decoded =
        GsmDecoder::decode(ours.data.data(), ours.data.size(), ours.sampleCount());
    ASSERT_EQ(decoded.size(), 1600u);
    // A lossy codec: the decoded sweep follows the original closely, not exactly.
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        signal += static_cast<double>(pcm[i]) * pcm[i];
        error +=
            (static_cast<double>(pcm[i]) - decoded[i]) * (static_cast<double>(pcm[i]) - decoded[i]);
    }
    EXPECT_GT(10.0 * std::log10(signal / error), 6.0);
}

TEST(SongcGsm, PartialBlocksArePaddedWithSilence) {
    std::vector<std::int16_t> pcm(700, 0);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
    const std::vector<std::uint8_t> data = GsmEncoder::encode(pcm);
    ASSERT_EQ(data.size(), 3u * 65u);  // 700 samples -> 3 blocks of 320
    std::vector<std::int16_t> padded = pcm;
    padded.resize(960, 0);
    EXPECT_EQ(GsmEncoder::encode(padded), data);
    EXPECT_TRUE(GsmEncoder::encode({}).empty());
}

TEST(SongcGsm, SamplerChunkFromAudioFilesAndGsmWavsTakenAsTheyAre) {
    TempDir scratch;
    const fs::path dir = scratch.path;
    // Stereo at 22050 Hz: mixed to mono and resampled to the song's 44100 Hz.
    std::vector<short> stereo;
    for (int i = 0; i < 2205; ++i) {
        const auto v =
            static_cast<short>(10000.0 * std::sin(2.0 * dspmath::kPi * 441.0 * i / 22050.0));
        stereo.push_back(v);
        stereo.push_back(static_cast<short>(-v / 3));
    }
    writePcm((dir / "stereo.wav").string(), 22050, 2, stereo);
    fs::copy_file(kData + "sweep.sox-gsm.wav", dir / "ready.wav",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir / "song.yaml") << R"(
song: {tempo: 120, length: 1 beats}
tracks:
  - devices: [{kind: GsmSampler, sample: stereo.wav}]
  - devices: [{kind: GsmSampler, sample: ready.wav, maxSamples: 20000}]
)";
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    const SongData song = compiler.compileFile((dir / "song.yaml").string());
    EXPECT_EQ(compiler.inputFiles().size(), 3u);

    const auto& converted = song.tracks[0].devices[0].chunk;
    const SamplerChunk chunk =
        SamplerChunk::parse(converted.data(), static_cast<int>(converted.size()));
    // 4410 samples at 44100 Hz need 14 blocks of 320.
    EXPECT_EQ(chunk.compressedSize, 14 * 65);
    EXPECT_EQ(chunk.maxSamples, 14 * 320);
    const std::uint8_t expectedFormat[20] = {49, 0,  1, 0, 0x44, 0xac, 0, 0,    0xfd, 0x22, 0,
                                             0,  65, 0, 0, 0,    2,    0, 0x40, 0x01};  // 8957 B/s
    ASSERT_EQ(chunk.format.size(), 20u);
    EXPECT_EQ(std::memcmp(chunk.format.data(), expectedFormat, 20), 0);
    std::int32_t total;
    std::memcpy(&total, converted.data() + converted.size() - 4, 4);
    EXPECT_EQ(total, chunk.compressedSize + 2 + 30);
    // The mono mix is (v - v/3) / 2 = v/3 of a 441 Hz sine: about 3333 at its peaks.
    const auto decoded = GsmDecoder::decode(chunk.compressedData.data(),
                                            chunk.compressedData.size(), chunk.maxSamples);
    int peak = 0;
    for (std::size_t i = 500; i < 4000; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(decoded[i])));
    EXPECT_NEAR(peak, 3333, 600);

    // A GSM 06.10 WAV keeps its own format bytes (SoX writes 8958 B/s) and data.
    const auto& ready = song.tracks[1].devices[0].chunk;
    const SamplerChunk taken = SamplerChunk::parse(ready.data(), static_cast<int>(ready.size()));
    const auto soxFile = fileBytes(kData + "sweep.sox-gsm.wav");
    EXPECT_EQ(taken.format, riffChunk(soxFile, "fmt "));
    std::vector<std::uint8_t> soxData = riffChunk(soxFile, "data");
    soxData.pop_back();  // the pad byte SoX counts into the chunk
    EXPECT_EQ(taken.compressedData, soxData);
    EXPECT_EQ(taken.maxSamples, 20000);
}
