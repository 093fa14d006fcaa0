// The GSM sampler: decoding at load time, one-shot playback through the voice pool, its chunk,
// and malformed chunks turned into load errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/ChunkError.h"
#include "devices/DeviceFactory.h"
#include "devices/instruments/GsmSampler.h"
#include "engine/Song.h"
#include "engine/SongFormatError.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/EffectBuffers.h"
#include "tests/support/GsmFixture.h"

namespace {

// 26 blocks of 320 samples each.
constexpr int kChirpSamples = 8320;

// FFmpeg's 16-bit decoding of the recording, as the sampler stores it.
std::vector<float> expectedRecording(std::size_t limit = kChirpSamples) {
    const std::vector<std::int16_t> pcm = gsmfixture::chirpReference();
    std::vector<float> values;
    // A limit beyond the recording is harmless, as the shorter length wins. Dividing by 32768 maps
    // the samples to -1 up to just below 1, exactly representable in a float.
    for (std::size_t i = 0; i < std::min(limit, pcm.size()); ++i)
        values.push_back(static_cast<float>(pcm[i]) / 32768.0f);
    return values;
}

// Errors thrown by setChunk pass through to the caller, which the malformed chunk test relies on.
void applyChunk(Device& device, const std::vector<std::uint8_t>& chunk) {
    device.setChunk(chunk.data(), static_cast<int>(chunk.size()));
}

// The bytes are copied out, so the result does not depend on how long the sampler keeps the memory
// it hands back.
std::vector<std::uint8_t> appliedChunk(GsmSampler& sampler) {
    void* data = nullptr;
    const int size = sampler.getChunk(&data);
    // With nothing applied the pointer is not set, so it must not be read.
    if (size <= 0) return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

// The chirp chunk as a stereo recording: a load error.
std::vector<std::uint8_t> stereoChunk() {
    std::vector<std::uint8_t> chunk = gsmfixture::chirpChunk();
    // Byte 10 is in the channel count of the format header.
    chunk[10] = 2;
    return chunk;
}

int activeVoices(const GsmSampler& sampler) {
    return static_cast<int>(std::count_if(sampler.voices.begin(), sampler.voices.end(),
                                          [](const auto& v) { return v->active; }));
}

// Renders frames in blocks of at most blockLength, returns the left channel and checks that
// the right channel carries the same values and the side-chain pair is left alone.
std::vector<float> render(GsmSampler& sampler, int frames, int blockLength) {
    EffectBuffers buffers(frames);
    std::fill(buffers[0].begin(), buffers[0].end(), 9.0f);  // the instrument clears first
    std::fill(buffers[1].begin(), buffers[1].end(), 9.0f);
    for (int first = 0; first < frames; first += blockLength)
        buffers.run(sampler, first, std::min(blockLength, frames - first));
    // EXPECT is used because gtest's ASSERT macros need a function returning void, and this one
    // returns the samples.
    EXPECT_EQ(buffers[0], buffers[1]);
    EXPECT_TRUE(buffers.sideChainUntouched());
    return buffers[0];
}

// The vector is taken by value, so the caller's copy keeps its length. A size below the current
// one would cut samples off.
std::vector<float> padded(std::vector<float> values, std::size_t size) {
    values.resize(size, 0.0f);
    return values;
}

}  // namespace

TEST(GsmSampler, DecodesTwentySixBlocksToTheReferenceSamples) {
    GsmSampler sampler;
    EXPECT_EQ(sampler.numParams, 0);
    EXPECT_TRUE(GsmSampler::params().empty());
    applyChunk(sampler, gsmfixture::chirpChunk());
    const auto recording = sampler.recording();
    // This must be fatal: the three-iterator std::equal below reads as many reference values as
    // the recording has.
    ASSERT_EQ(recording.size(), static_cast<std::size_t>(kChirpSamples));
    EXPECT_TRUE(std::equal(recording.begin(), recording.end(), expectedRecording().begin()));
    EXPECT_EQ(*std::min_element(recording.begin(), recording.end()), -1.0f);
    EXPECT_LE(*std::max_element(recording.begin(), recording.end()), 1.0f - 1.0f / 32768.0f);

    // A second sampler decodes with its own decoder state.
    GsmSampler other;
    applyChunk(other, gsmfixture::chirpChunk());
    EXPECT_TRUE(std::equal(recording.begin(), recording.end(), other.recording().begin()));
}

TEST(GsmSampler, PlaysTheRecordingOnceOnBothChannels) {
    GsmSampler sampler;
    applyChunk(sampler, gsmfixture::chirpChunk());
    sampler.noteOn(60, 100, 0);
    // Blocks of 260 frames: the recording ends exactly at the end of the 32nd block.
    EffectBuffers buffers(kChirpSamples + 260);
    // 32 x 260 = 8320, so the last sample is also the last frame of a block.
    for (int b = 0; b < 32; ++b) buffers.run(sampler, 260 * b, 260);
    EXPECT_EQ(activeVoices(sampler), 1);  // ends in the first frame of the next run
    // The voice notices the end when it is asked for a sample past the last one. This run
    // therefore frees it and has to produce 260 zeros.
    buffers.run(sampler, kChirpSamples, 260);
    EXPECT_EQ(activeVoices(sampler), 0);
    EXPECT_EQ(buffers[0], padded(expectedRecording(), buffers.frames()));
    EXPECT_EQ(buffers[1], buffers[0]);
    EXPECT_TRUE(buffers.sideChainUntouched());

    // The freed voice takes the next note and starts again from the first sample.
    sampler.noteOn(61, 100, 0);
    // The one frame beyond the recording is what lets the voice end; with exactly 8320 frames it
    // would still be active.
    EXPECT_EQ(render(sampler, kChirpSamples + 1, 1000),
              padded(expectedRecording(), kChirpSamples + 1));
    EXPECT_EQ(activeVoices(sampler), 0);
}

TEST(GsmSampler, SoundsTheSameForAnyNoteAndIgnoresNoteOffAndSettings) {
    const std::vector<float> expected = padded(expectedRecording(), kChirpSamples + 50);
    struct Case {
        int note, velocity;
        bool noteOff, allNotesOff;
    };
    // The three cases cover a held note, a note-off inside the first block, and a note-off
    // followed by allNotesOff between blocks. All must give the full recording.
    for (const Case& c :
         {Case{60, 100, false, false}, Case{0, 1, true, false}, Case{127, 127, true, true}}) {
        SCOPED_TRACE(testing::Message() << "note " << c.note << " velocity " << c.velocity);
        GsmSampler sampler;
        applyChunk(sampler, gsmfixture::chirpChunk());
        // Would be 16 unison voices, full detune and vibrato on a synthesizer.
        for (int i = 0; i < 6; ++i) sampler.setParam(i, 1.0f);
        sampler.noteOn(c.note, c.velocity, 0);
        if (c.noteOff) sampler.noteOff(c.note, 50);
        EffectBuffers buffers(expected.size());
        buffers.run(sampler, 0, 100);
        if (c.allNotesOff) sampler.allNotesOff();
        // Checked right after the note-offs, since a voice released by them would have to be
        // caught before the recording runs out.
        EXPECT_EQ(activeVoices(sampler), 1);
        // Steps of 37 do not divide the remaining 8270 frames, so the run ends with a short block
        // of 19. The playback position has to carry over correctly across uneven blocks.
        for (std::size_t first = 100; first < buffers.frames(); first += 37)
            buffers.run(sampler, first, std::min<std::size_t>(37, buffers.frames() - first));
        EXPECT_EQ(buffers[0], expected);
        EXPECT_EQ(buffers[1], expected);
    }
}

TEST(GsmSampler, OverlappingNotesAdd) {
    GsmSampler sampler;
    applyChunk(sampler, gsmfixture::chirpChunk());
    sampler.noteOn(60, 100, 0);
    sampler.noteOn(72, 20, 100);  // another pitch and velocity: the same sound, 100 frames later
    // The second note ends at frame 8420, so 200 extra frames let both voices finish.
    const int frames = kChirpSamples + 200;
    // The second note's delay of 100 equals the first block's length, so the event has to be kept
    // and started at the beginning of the second block.
    const std::vector<float> out = render(sampler, frames, 100);
    const std::vector<float> one = padded(expectedRecording(), frames);
    std::vector<float> expected(frames);
    // The sum is formed in double and rounded to float once, which is needed for the exact
    // comparison. Before frame 100 the second note adds nothing.
    for (int i = 0; i < frames; ++i)
        expected[i] =
            static_cast<float>(static_cast<double>(one[i]) + (i >= 100 ? one[i - 100] : 0.0f));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(activeVoices(sampler), 0);
}

TEST(GsmSampler, MaxSamplesLimitsTheRecording) {
    // 1000 stops inside the fourth block, which spans samples 960 to 1279. 320 is exactly one
    // block and 8320 the whole recording.
    for (int maxSamples : {1000, 320, 8320}) {
        SCOPED_TRACE(maxSamples);
        GsmSampler sampler;
        applyChunk(sampler, gsmfixture::chirpChunk(maxSamples));
        EXPECT_EQ(sampler.recording().size(), static_cast<std::size_t>(maxSamples));
        sampler.noteOn(60, 100, 0);
        EXPECT_EQ(render(sampler, 8400, 100), padded(expectedRecording(maxSamples), 8400));
    }
}

TEST(GsmSampler, WithoutSamplesNotesAreSilentAndFreeAfterOneFrame) {
    // No decoded samples: a limit of 0, or a chunk without compressed data.
    std::vector<std::uint8_t> noData = gsmfixture::chirpChunk();
    // The first 28 bytes are what remains of the chunk without its compressed data. The announced
    // data size in bytes 0 and 1 has to be cleared as well, so that it agrees with the shorter
    // chunk.
    noData.resize(28);
    noData[0] = noData[1] = 0;
    for (const auto& chunk : {gsmfixture::chirpChunk(0), noData}) {
        GsmSampler sampler;
        applyChunk(sampler, chunk);
        EXPECT_TRUE(sampler.recording().empty());
        sampler.noteOn(60, 100, 0);
        // An empty recording is already at its end in the first frame, so a single frame is enough
        // to free the voice.
        EXPECT_EQ(render(sampler, 1, 1), std::vector<float>(1, 0.0f));
        EXPECT_EQ(activeVoices(sampler), 0);
    }
}

TEST(GsmSampler, GetChunkReturnsTheAppliedBytes) {
    GsmSampler sampler;
    // The pointer starts with a recognisable address, so the check below can tell that getChunk
    // left it alone when there was nothing to return.
    void* data = &sampler;
    EXPECT_EQ(sampler.getChunk(&data), 0);
    EXPECT_EQ(data, &sampler);

    const std::vector<std::uint8_t> chunk = gsmfixture::chirpChunk();
    applyChunk(sampler, chunk);
    EXPECT_EQ(appliedChunk(sampler), chunk);
    EXPECT_EQ(appliedChunk(sampler), chunk);  // a second call gives the same bytes

    GsmSampler copy;
    // The returned bytes must work as input for another sampler, which decodes them again from
    // scratch.
    applyChunk(copy, appliedChunk(sampler));
    // The form with both end iterators also compares the lengths.
    EXPECT_TRUE(std::equal(copy.recording().begin(), copy.recording().end(),
                           sampler.recording().begin(), sampler.recording().end()));
}

TEST(GsmSampler, ZeroSizeOrMalformedChunkLeavesTheSamplerAsItWas) {
    GsmSampler empty;
    const std::vector<std::uint8_t> chunk = gsmfixture::chirpChunk();
    empty.setChunk(chunk.data(), 0);
    EXPECT_TRUE(empty.recording().empty());
    EXPECT_TRUE(appliedChunk(empty).empty());

    GsmSampler loaded;
    applyChunk(loaded, chunk);
    const std::vector<std::uint8_t> bad = stereoChunk();
    // With size 0 even a malformed chunk causes no error and the loaded recording stays.
    loaded.setChunk(bad.data(), 0);
    // A rejected chunk must replace neither the recording nor the stored bytes, so the checks
    // after it cover both. A direct call gives a ChunkError; loading a song reports a
    // SongFormatError instead.
    EXPECT_THROW(applyChunk(loaded, bad), ChunkError);
    EXPECT_EQ(loaded.recording().size(), static_cast<std::size_t>(kChirpSamples));
    EXPECT_EQ(appliedChunk(loaded), chunk);
}

TEST(GsmSampler, PlaysInALoadedSong) {
    EXPECT_TRUE(deviceParams(DeviceId::GsmSampler).empty());
    BlobBuilder song(120, 44100, 1.0);
    // The note starts at frame 10, so the expected output is the recording moved by ten frames.
    song.track().device(DeviceId::GsmSampler, gsmfixture::chirpChunk()).noteOn(10, 60);
    const auto blob = song.bytes();
    Song loaded(blob.data(), blob.size());
    const int frames = kChirpSamples + 100;
    std::vector<std::int16_t> values(2 * frames);
    // The length counts interleaved values, two per frame, not frames.
    loaded.renderSamples(values.data(), static_cast<int>(values.size()));
    const std::vector<float> expected = padded(expectedRecording(), frames);
    for (int i = 0; i < frames; ++i) {
        const std::int16_t want = i < 10 ? 0 : toPcm16(expected[i - 10]);
        ASSERT_EQ(values[2 * i], want) << "frame " << i;
        ASSERT_EQ(values[2 * i + 1], want) << "frame " << i;
    }
}

TEST(GsmSampler, MalformedChunkInASongNamesTheTrack) {
    std::vector<std::uint8_t> partialBlock = gsmfixture::chirpChunk();
    // A full recording takes 26 x 65 = 1690 bytes, 0x069A with the low byte first. One less leaves
    // 64 bytes over; GsmDecoder would skip such a rest, but the sampler rejects the chunk.
    partialBlock[0] = 0x99;  // 1689 bytes announced: a partial last block
    for (const auto& chunk : {stereoChunk(), partialBlock}) {
        BlobBuilder song(120, 44100, 1.0);
        // A valid first track and a Distortion ahead of the bad device make both indexes 1.
        // Counting from zero is part of the message, and a message that always named the first
        // track or device would not match.
        song.track().device(DeviceId::GsmSampler, gsmfixture::chirpChunk());
        song.track()
            .device(DeviceId::Distortion, paramChunk({}))
            .device(DeviceId::GsmSampler, chunk);
        const auto blob = song.bytes();
        try {
            Song loaded(blob.data(), blob.size());
            // Reached only when the constructor accepted the chunk. An exception of another type
            // is not caught below and fails the test too.
            ADD_FAILURE() << "loaded";
        } catch (const SongFormatError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("track 1, device 1"), std::string::npos) << message;
            EXPECT_NE(message.find("GsmSampler"), std::string::npos) << message;
        }
    }
}
