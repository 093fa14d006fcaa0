/*
 * Builds small songs in memory, renders them block by block and compares device calls, buffers and
 * output values exactly. load() turns a BlobBuilder into a Song whose devices come from
 * createForTest: a RampDevice, whose samples tell which frame they belong to, or a
 * RecordingDevice, which logs its calls. Tests then read either that log or the track buffers,
 * which hold the last rendered block. The log is shared by all recording devices, so it has to be
 * reset before each song or case. renderSamples takes a count of interleaved stereo values, so 20
 * values are a block of ten frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "devices/DspContext.h"
#include "engine/Automation.h"
#include "engine/Song.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/RecordingDevice.h"

namespace {

// Writes a ramp that identifies the frame: left = (frame + 1) / 1024, right = -left, where frame
// is the song frame (from songPosition). Channels 2 and 3 are left alone.
class RampDevice : public Device {
public:
    void run(double songPosition, float**, float** outputs, int numSamples) override {
        // Rounds rather than truncates, because a position such as 10 / 8000.0 times the rate may
        // land just below the whole frame.
        const int start =
            static_cast<int>(std::lrint(songPosition * DspContext::current().sampleRate));
        for (int i = 0; i < numSamples; ++i) {
            // Counting from one makes frame 0 differ from silence. Dividing by 1024 is exact in a
            // float for these small frame numbers, so tests can compare with EXPECT_EQ.
            outputs[0][i] = static_cast<float>((start + i + 1) / 1024.0);
            outputs[1][i] = -outputs[0][i];
        }
    }
};

// FmSynth stands for the ramp source in these songs; its run leaves no entry in the log.
std::unique_ptr<Device> createForTest(DeviceId type) {
    if (type == DeviceId::FmSynth) return std::make_unique<RampDevice>();
    return RecordingDevice::create(type);
}

std::unique_ptr<Song> load(const BlobBuilder& builder) {
    // Must come before the Song is built, so that the log starts with this song's own set-up
    // calls.
    RecordingDevice::reset();
    const auto blob = builder.bytes();
    static std::vector<std::vector<std::uint8_t>> keep;  // blobs outlive their songs
    // The song gets the pointer of the stored copy, since the local blob dies on return. When the
    // outer vector grows, it moves the inner ones and their heap storage stays put, so earlier
    // songs keep valid pointers.
    keep.push_back(blob);
    return std::make_unique<Song>(keep.back().data(), keep.back().size(), createForTest);
}

// Flattens the log to strings such as "1:noteOn:61@9" (device, call, note, offset in the block)
// and "0:run:10" (device, call, frames). Set-up and parameter calls are left out.
std::vector<std::string> noteCalls() {
    std::vector<std::string> calls;
    for (const DeviceCall& c : RecordingDevice::log)
        if (c.op == "noteOn" || c.op == "noteOff" || c.op == "run")
            calls.push_back(std::to_string(c.device) + ":" + c.op + ":" + std::to_string(c.a) +
                            (c.op == "run" ? "" : "@" + std::to_string(c.c)));
    return calls;
}

}  // namespace

TEST(TrackEngine, DispatchesEventsOnTheirFrameToEveryDeviceInChainOrder) {
    // The first number of each event is a delta in frames at 8000 Hz, so the times add up to 0, 9,
    // 10, 10, 10 and 25.
    BlobBuilder song(120, 8000, 1.0);
    song.track()
        .device(DeviceId::Distortion)
        .device(DeviceId::Reverb)
        .noteOn(0, 60)    // frame 0
        .noteOn(9, 61)    // frame 9
        .event(1, 9, 1)   // frame 10, unknown type: nothing, but its delta counts
        .noteOff(0, 60)   // frame 10: first frame of the next block, offset 0
        .noteOff(0, 61)   // same time: stored order
        .noteOn(15, 62);  // frame 25
    auto loaded = load(song);
    std::int16_t values[40];
    loaded->renderSamples(values, 20);  // frames 0..9
    loaded->renderSamples(values, 20);  // frames 10..19
    loaded->renderSamples(values, 20);  // frames 20..29
    // Each event reaches device 0 and then device 1 before the next event goes out, and both
    // devices run only after all events of the block. The offset counts from the block start:
    // frame 25 in the block starting at 20 gives 5.
    const std::vector<std::string> expected = {
        "0:noteOn:60@0",  "1:noteOn:60@0",  "0:noteOn:61@9",  "1:noteOn:61@9",
        "0:run:10",       "1:run:10",       "0:noteOff:60@0", "1:noteOff:60@0",
        "0:noteOff:61@0", "1:noteOff:61@0", "0:run:10",       "1:run:10",
        "0:noteOn:62@5",  "1:noteOn:62@5",  "0:run:10",       "1:run:10"};
    EXPECT_EQ(noteCalls(), expected);
    const Track& t = *loaded->tracks[0];
    // Three blocks of ten frames end at 30, while eventTime stays at the last event passed.
    // nextEvent is 6 because the unknown event is stepped over like the others.
    EXPECT_EQ(t.samplePosition, 30);
    EXPECT_EQ(t.eventTime, 25);
    EXPECT_EQ(t.nextEvent, 6);
}

TEST(TrackEngine, RunsDevicesInPlaceWithTheBlockStartInSeconds) {
    BlobBuilder song(120, 8000, 1.0);
    song.track().device(DeviceId::Distortion);
    auto loaded = load(song);
    std::int16_t values[200];
    // 200 values are 100 frames, so the next block starts at 100 / 8000 = 0.0125 seconds. Its own
    // shorter length has no effect on that position.
    loaded->renderSamples(values, 200);
    loaded->renderSamples(values, 100);
    std::vector<double> positions;
    for (const DeviceCall& c : RecordingDevice::log)
        if (c.op == "run") {
            EXPECT_EQ(c.b, 1) << "inputs and outputs must be the same buffers";
            positions.push_back(c.position);
        }
    EXPECT_EQ(positions, (std::vector<double>{0.0, 100 / 8000.0}));
}

TEST(TrackEngine, ZeroFrameBlockSetsParametersAndRunsDevicesButDispatchesNothing) {
    BlobBuilder song(120, 8000, 1.0);
    song.track().device(DeviceId::Distortion).noteOn(0, 60).automation(0, 1, {{0, 0.75f}});
    auto loaded = load(song);
    std::int16_t values[2];
    // A block of no frames covers no event time, so even the note at frame 0 has to wait.
    loaded->renderSamples(values, 0);
    std::vector<std::string> ops;
    // Drops the calls made while the song loads, leaving what the render itself did.
    for (const DeviceCall& c : RecordingDevice::log)
        if (c.op != "create" && c.op != "setSampleRate" && c.op != "setTempo" && c.op != "setChunk")
            ops.push_back(c.op + ":" + std::to_string(c.a));
    // The parameter is set before the run, and the 1 is the parameter index given to automation().
    EXPECT_EQ(ops, (std::vector<std::string>{"setParam:1", "run:0"}));
    // The note is still pending, so a later block with frames can play it.
    EXPECT_EQ(loaded->tracks[0]->nextEvent, 0);
}

// Automation::run sets the value for the current position and then moves on by the block's length.
// Blocks of 5, 5, 5 and 5 therefore sample frames 0, 5, 10 and 15; with points at 10 and 30, frame
// 15 is a quarter of the way and gives 0.25.
TEST(Automation, FollowsTheCurveAtTheBlockStart) {
    struct Case {
        const char* name;
        std::vector<AutomationPoint> points;
        std::vector<int> blocks;  // frames per block
        // One value per block. Where two points share a time the later one counts: at frame 10 the
        // step case gives 0.2, not 1.0, and frame 15 blends from there to 0.3.
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"single point holds", {{50, 0.3f}}, {10, 100, 10}, {0.3f, 0.3f, 0.3f}},
        {"before first, at, between, after",
         {{10, 0.0f}, {30, 1.0f}},
         {5, 5, 5, 5, 5, 5, 10, 1},
         {0.0f, 0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f}},
        {"step at equal times",
         {{0, 0.0f}, {10, 1.0f}, {10, 0.2f}, {20, 0.4f}},
         {5, 5, 5, 5, 5},
         {0.0f, 0.5f, 0.2f, 0.3f, 0.4f}},
        {"blend rounds to float",
         {{0, 0.1f}, {3, 0.7f}},
         {1, 1},
         {0.1f, static_cast<float>((1.0 - 1.0 / 3.0) * 0.1f + (1.0 / 3.0) * 0.7f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is static, so without this a case would also see the values of the one before.
        RecordingDevice::reset();
        RecordingDevice device;
        Automation automation(&device, 2, c.points);
        for (int frames : c.blocks) automation.run(frames);
        std::vector<float> values;
        for (const DeviceCall& call : RecordingDevice::log)
            if (call.op == "setParam") {
                EXPECT_EQ(call.a, 2);
                values.push_back(call.value);
            }
        EXPECT_EQ(values, c.expected);
    }
}

TEST(TrackEngine, LaterAutomationOfTheSameParameterWins) {
    BlobBuilder song(120, 8000, 1.0);
    song.track()
        .device(DeviceId::Distortion)
        .automation(0, 0, {{0, 0.25f}})
        .automation(0, 0, {{0, 0.5f}});
    // Both curves drive parameter 0 of device 0. They are applied in stored order, 0.25 and then
    // 0.5, so the second value is the one the device runs with.
    auto loaded = load(song);
    std::int16_t values[20];
    loaded->renderSamples(values, 20);
    // The cast holds because createForTest makes a RecordingDevice for Distortion.
    auto* device = static_cast<RecordingDevice*>(loaded->tracks[0]->devices[0].get());
    EXPECT_EQ(device->params[0], 0.5f);
}

// Tracks run in index order, so a receive reads whatever its source's buffers hold at that moment.
// receive() takes the source track, the first destination channel and the gain; the source's left
// and right go to that channel and the next.
TEST(TrackEngine, ReceivesFromEarlierTracksInTheSameBlockAndFromLaterOnesOneBlockLate) {
    BlobBuilder song(120, 8000, 1.0);
    song.track().receive(2, 0, 1.0f);                      // 0: hears track 2 one block late
    song.track().device(DeviceId::FmSynth);                // 1: ramp source
    song.track().receive(1, 0, 0.5f).receive(2, 0, 1.0f);  // 2: half of 1, plus itself (doubling)
    song.track().receive(1, 2, 1.0f);                      // 3: ramp into the side-chain pair only
    song.track().receive(1, 1, 1.0f);  // 4: destination channel 1: channels 1, 2
    auto loaded = load(song);
    std::int16_t values[20];
    auto ramp = [](int frame) { return static_cast<float>((frame + 1) / 1024.0); };
    for (int block = 0; block < 2; ++block) {
        loaded->renderSamples(values, 20);
        for (int i = 0; i < 10; ++i) {
            // The ramp counts song frames, so the second block continues at 10 and old samples
            // cannot pass for new ones.
            const int frame = 10 * block + i;
            const float expected2 = static_cast<float>(static_cast<double>(ramp(frame)) * 0.5f);
            // Track 2 first adds half the ramp to a cleared buffer and then adds that buffer to
            // itself. For frame 3 that is 2/1024 doubled to 4/1024; leftovers of the previous
            // block would break the equality.
            EXPECT_EQ(loaded->tracks[2]->buffers[0][i], 2 * expected2) << frame;
            EXPECT_EQ(loaded->tracks[2]->buffers[1][i], -2 * expected2) << frame;
            // Track 0 ran before track 2 in this block: it heard track 2's previous block.
            const float late = block == 0 ? 0.0f : 2 * static_cast<float>(ramp(frame - 10) * 0.5);
            EXPECT_EQ(loaded->tracks[0]->buffers[0][i], late) << frame;
            EXPECT_EQ(loaded->tracks[3]->buffers[0][i], 0.0f);
            EXPECT_EQ(loaded->tracks[3]->buffers[2][i], ramp(frame));
            EXPECT_EQ(loaded->tracks[3]->buffers[3][i], -ramp(frame));
            EXPECT_EQ(loaded->tracks[4]->buffers[0][i], 0.0f);
            EXPECT_EQ(loaded->tracks[4]->buffers[1][i], ramp(frame));
            EXPECT_EQ(loaded->tracks[4]->buffers[2][i], -ramp(frame));
        }
    }
}

TEST(TrackEngine, VolumeScalesAllFourChannels) {
    for (float volume : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(volume);
        BlobBuilder song(120, 8000, 1.0);
        song.track().device(DeviceId::FmSynth);
        // Feeding the source into channels 0 and 2 fills both pairs, so a volume applied to the
        // main pair alone would show.
        song.track(volume).receive(0, 0, 1.0f).receive(0, 2, 1.0f);
        auto loaded = load(song);
        std::int16_t values[20];
        loaded->renderSamples(values, 20);
        const Track& t = *loaded->tracks[1];
        for (int i = 0; i < 10; ++i) {
            const float s = static_cast<float>((i + 1) / 1024.0);
            // The product is formed in double and rounded once. At volume 0 the right side is
            // -0.0, which compares equal to 0.0.
            const float scaled = static_cast<float>(static_cast<double>(s) * volume);
            EXPECT_EQ(t.buffers[0][i], scaled);
            EXPECT_EQ(t.buffers[1][i], -scaled);
            EXPECT_EQ(t.buffers[2][i], scaled);
            EXPECT_EQ(t.buffers[3][i], -scaled);
            // This is the last track, so its main pair is also what the song outputs.
            EXPECT_EQ(values[2 * i], toPcm16(scaled));
            EXPECT_EQ(values[2 * i + 1], toPcm16(-scaled));
        }
    }
}

TEST(TrackEngine, TrackWithoutDevicesPassesItsReceivesScaledByItsVolume) {
    BlobBuilder song(120, 8000, 1.0);
    song.track().device(DeviceId::FmSynth);
    song.track().device(DeviceId::FmSynth);
    song.track(0.25f).receive(0, 0, 1.0f).receive(1, 0, 2.0f);
    auto loaded = load(song);
    std::int16_t values[8];
    loaded->renderSamples(values, 8);
    for (int i = 0; i < 4; ++i) {
        const double s = (i + 1) / 1024.0;
        // Frame 0 gives 1/1024 + 2/1024 = 3/1024 before the volume, so a gain above one is applied
        // in full.
        const float sum = static_cast<float>(static_cast<float>(s) * 2.0 + static_cast<float>(s));
        EXPECT_EQ(loaded->tracks[2]->buffers[0][i], static_cast<float>(sum * 0.25));
    }
}

// A vector of sixteen floats at a buffer's start never straddles two cache lines, and the slots
// of a ring (one block each, written on one core while another reads its neighbour) share none.
TEST(TrackEngine, BuffersAndRingSlotsStartOnCacheLines) {
    const auto onLine = [](const float* values) {
        return reinterpret_cast<std::uintptr_t>(values) % 64 == 0;
    };
    BlobBuilder song(120, 8000, 1.0);
    song.track().device(DeviceId::FmSynth);
    song.track().receive(0, 0, 1.0f);
    auto loaded = load(song);
    Track& source = *loaded->tracks[0];
    for (const float* buffer : source.buffers) EXPECT_TRUE(onLine(buffer));
    source.addBlockRing();
    // A slot of one frame needs only four bytes per channel, so slots packed end to end would miss
    // the 64-byte boundary.
    for (int frames : {1, 100, 8000}) {
        SCOPED_TRACE(frames);
        // The cap keeps the loop short when small blocks allow many slots.
        for (int set = 0; set < std::min(source.ringBlocks(frames), 40); ++set) {
            source.useBufferSet(set, frames);
            EXPECT_TRUE(onLine(source.buffers[0])) << "slot " << set;
            EXPECT_TRUE(onLine(source.buffers[1])) << "slot " << set;
        }
    }
}

TEST(OutputConversion, RoundsToNearestEvenAndClamps) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float sample;
        std::int16_t expected;
    } cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {1.5f, 32767},
        {-1.5f, -32768},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.0f, 0},
        {inf, 32767},
        {-inf, -32768},
        {std::nanf(""), 0},
        {1.0f / 32767.0f * 2.5f, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(toPcm16(c.sample), c.expected) << c.sample;
}

TEST(OutputConversion, InterleavesTheMasterMainPairAndCountsNonFiniteSamples) {
    BlobBuilder song(120, 8000, 1.0);
    song.track().device(DeviceId::FmSynth);
    song.track()
        .device(DeviceId::Distortion)
        .automation(0, 0, {{0, std::numeric_limits<float>::max()}});
    // Track 1 is not received here, so its huge value must affect neither the output nor the
    // counter. The gain of 100 makes any leak from the side-chain pair obvious.
    song.track().receive(0, 0, 1.0f).receive(0, 2, 100.0f);  // master: side-chain never output
    auto loaded = load(song);
    std::int16_t values[6];
    loaded->renderSamples(values, 6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(values[2 * i], toPcm16(static_cast<float>((i + 1) / 1024.0)));
        EXPECT_EQ(values[2 * i + 1], toPcm16(-static_cast<float>((i + 1) / 1024.0)));
    }
    EXPECT_EQ(loaded->nonFiniteSamples, 0);

    BlobBuilder loud(120, 8000, 1.0);
    loud.track()
        .device(DeviceId::Distortion)
        .automation(0, 0, {{0, std::numeric_limits<float>::max()}});
    // The largest float times ten overflows to infinity in the receive.
    loud.track().receive(0, 0, 10.0f);
    auto overflowing = load(loud);
    overflowing->renderSamples(values, 6);
    EXPECT_EQ(values[0], 32767);  // +inf clamps
    // Six values are three frames, and the counter ends at one for each frame.
    EXPECT_EQ(overflowing->nonFiniteSamples, 3);
}
