// Both synthesizers under random settings and random notes stay finite; both load and play in a
// song built from a blob.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DeviceKind.h"
#include "devices/instruments/FmSynth.h"
#include "devices/instruments/SubtractiveSynth.h"
#include "engine/Song.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/InstrumentTestSupport.h"

namespace {

// The seed drives both the notes and the random settings, so a failing case can be run again with
// the same events. A negative fixedValue leaves the settings to the generator and also turns on
// the automation during the render.
struct PropertyCase {
    const DeviceKind* kind;
    unsigned seed;
    float fixedValue = -1.0f;  // when 0..1: every setting takes this value instead
};

class InstrumentPropertyTest : public InstrumentTest,
                               public ::testing::WithParamInterface<PropertyCase> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PropertyCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const PropertyCase& c, std::ostream* out) { *out << c.kind->name << " " << c.seed; }

}  // namespace

TEST_P(InstrumentPropertyTest, RandomSettingsAndNotesStayFinite) {
    const PropertyCase& c = GetParam();
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Also supplies the velocities: 1 + noteDist gives 1 to 128, so no note starts with velocity
    // 0.
    std::uniform_int_distribution<int> noteDist(0, 127);
    // Offsets of 0 to 99 keep each event inside the 100-frame block it is queued before.
    std::uniform_int_distribution<int> deltaDist(0, 99);

    std::unique_ptr<Device> device = c.kind->create();
    ASSERT_NE(device, nullptr);
    const int params = static_cast<int>(c.kind->params().size());
    // The indices of the table are used as the device's parameter indices below, so the two counts
    // must agree.
    ASSERT_EQ(params, device->numParams);
    for (int i = 0; i < params; ++i)
        device->setParam(i, c.fixedValue >= 0.0f ? c.fixedValue : unit(random));

    constexpr int kBlock = 100;
    constexpr int kBlocks = 2 * 441;  // two seconds
    // The same pointers go in as input and output, so each block is rendered over the samples of
    // the last; only the first two channels are checked.
    std::array<std::vector<float>, 4> channels;
    std::array<float*, 4> pointers{};
    for (int ch = 0; ch < 4; ++ch) {
        channels[ch].assign(kBlock, 0.0f);
        pointers[ch] = channels[ch].data();
    }
    std::vector<int> held;
    double peak = 0.0;
    for (int block = 0; block < kBlocks; ++block) {
        // A note starts every 40 blocks. Releases fall halfway between, and only once three notes
        // are held: at block 20 one is held, at block 60 two, at block 100 three, so the first
        // release comes there. From then on two or three notes are held at any time.
        if (block % 40 == 0) {
            const int note = noteDist(random);
            device->noteOn(note, 1 + noteDist(random), deltaDist(random));
            held.push_back(note);
        }
        if (block % 40 == 20 && held.size() > 2) {
            // The oldest note goes first, and its offset is random too, so releases begin anywhere
            // in a block.
            device->noteOff(held.front(), deltaDist(random));
            held.erase(held.begin());
        }
        // Automation reaches sounding notes: change one setting now and then.
        if (block % 50 == 25 && c.fixedValue < 0.0f)
            device->setParam(static_cast<int>(random() % params), unit(random));
        device->run(block * kBlock / 44100.0, pointers.data(), pointers.data(), kBlock);
        for (int ch = 0; ch < 2; ++ch) {
            for (float v : channels[ch]) {
                ASSERT_TRUE(std::isfinite(v)) << "block " << block;
                peak = std::max(peak, static_cast<double>(std::fabs(v)));
            }
        }
    }
    // The peak goes into the test report only; no limit is set on it, since extreme settings may
    // be loud.
    RecordProperty("peak", std::to_string(peak));
}

namespace {

// Every instrument with settings to randomise (the sampler plays its recording as it is), with
// random settings twice and every setting at each end of its range.
std::vector<PropertyCase> propertyCases() {
    // Seeds 3 and 4 still choose the notes of the fixed-value cases. Those cases draw nothing for
    // their settings, so their notes begin with the generator's first values.
    std::vector<PropertyCase> cases;
    for (const DeviceKind& kind : DeviceKind::all()) {
        // A kind without settings would also make the modulo by the parameter count in the test a
        // division by zero.
        if (!kind.instrument || kind.params().empty()) continue;
        for (const PropertyCase& c : {PropertyCase{&kind, 1}, PropertyCase{&kind, 2},
                                      PropertyCase{&kind, 3, 0.0f}, PropertyCase{&kind, 4, 1.0f}})
            cases.push_back(c);
    }
    return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Random, InstrumentPropertyTest, ::testing::ValuesIn(propertyCases()),
                         [](const ::testing::TestParamInfo<PropertyCase>& info) {
                             // Test names must be unique within the suite; the seeds 1 to 4 tell
                             // the four cases of a kind apart.
                             return std::string(info.param.kind->name) + "_" +
                                    std::to_string(info.param.seed);
                         });

namespace {

// The device hands out a pointer and returns the size; the bytes are copied, so the result stays
// valid whatever the device does later.
std::vector<std::uint8_t> chunkOf(Device& device) {
    void* data = nullptr;
    const int size = device.getChunk(&data);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

// Loads the song afresh on each call and renders it in blocks of 100 frames, the last one shorter
// if need be. The count passed to renderSamples is in values, two per stereo frame.
std::vector<std::int16_t> renderSong(const std::vector<std::uint8_t>& blob, int frames) {
    Song song(blob.data(), blob.size());
    std::vector<std::int16_t> values(2 * static_cast<std::size_t>(frames));
    for (int done = 0; done < frames; done += 100)
        song.renderSamples(values.data() + 2 * done, 2 * std::min(100, frames - done));
    return values;
}

// The range is half open, and frame numbers are doubled because left and right alternate in the
// vector.
bool silent(const std::vector<std::int16_t>& values, int fromFrame, int toFrame) {
    return std::all_of(values.begin() + 2 * fromFrame, values.begin() + 2 * toFrame,
                       [](std::int16_t v) { return v == 0; });
}

}  // namespace

using InstrumentSongTest = InstrumentTest;

TEST_F(InstrumentSongTest, BothSynthesizersPlayInALoadedSong) {
    auto fm = createDevice(DeviceId::FmSynth);
    fm->setParam(FmSynth::ModulationDepth, 0.6f);
    fm->setParam(FmSynth::MasterVolume, 1.0f);
    auto subtractive = createDevice(DeviceId::SubtractiveSynth);
    subtractive->setParam(SubtractiveSynth::NoiseVolume, 0.5f);
    subtractive->setParam(SubtractiveSynth::MasterVolume, 1.0f);

    BlobBuilder song(120, 44100, 1.0);
    // Each time counts from the track's previous event: this note starts at frame 1000 and ends at
    // 1000 + 2000 = 3000. The second track's note runs from 5000 to 8000.
    song.track().device(DeviceId::FmSynth, chunkOf(*fm)).noteOn(1000, 72).noteOff(2000, 72);
    song.track()
        .device(DeviceId::SubtractiveSynth, chunkOf(*subtractive))
        .noteOn(5000, 48)
        .noteOff(3000, 48);
    // The third track has no device; it takes in tracks 0 and 1, so both notes reach the same
    // output.
    song.track().receive(0, 0, 1.0f).receive(1, 0, 1.0f);
    const std::vector<std::uint8_t> blob = song.bytes();

    constexpr int kFrames = 9000;
    const std::vector<std::int16_t> first = renderSong(blob, kFrames);
    // The silent ranges start 100 frames after each note off, which leaves room for the short
    // releases.
    EXPECT_TRUE(silent(first, 0, 1000));
    EXPECT_FALSE(silent(first, 1000, 1100));  // the FM note
    EXPECT_TRUE(silent(first, 3100, 5000));   // its release is over
    EXPECT_FALSE(silent(first, 5000, 5100));  // the subtractive note
    EXPECT_TRUE(silent(first, 8100, kFrames));

    // The subtractive voices draw their start phases while the song loads, from the song's own
    // noise source: a second load renders the same, whatever the process drew meanwhile.
    DspContext::current().nextNoise();
    EXPECT_EQ(renderSong(blob, kFrames), first);
}
