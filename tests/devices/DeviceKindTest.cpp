// The kinds' table against the devices it makes: the look-ups by id agree with its rows, and
// what a row says about the shared noise source holds when its devices play. A row that claims
// a kind never draws while it does would let a render thread draw out of order.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DeviceKind.h"
#include "devices/DspContext.h"

namespace {

// Plays a device of the kind for half a second with every setting at value (the noise
// parameter, if the kind has one, at noiseValue): chords for an instrument, noise input for an
// effect. Returns whether the shared noise source was drawn from after the device was made.
bool drawsWhilePlaying(const DeviceKind& kind, float value, float noiseValue) {
    DspContext::current().noiseSeed = 1;
    std::unique_ptr<Device> device = kind.create();
    for (int i = 0; i < device->numParams; ++i) device->setParam(i, value);
    if (kind.noiseParam >= 0) device->setParam(kind.noiseParam, noiseValue);
    const int seed = DspContext::current().noiseSeed;

    constexpr int kBlock = 100;
    std::vector<float> channels[4];
    float* pointers[4];
    std::mt19937 random(7);
    std::uniform_real_distribution<float> signal(-1.0f, 1.0f);
    for (int block = 0; block < 220; ++block) {
        for (int c = 0; c < 4; ++c) {
            channels[c].assign(kBlock, 0.0f);
            if (!kind.instrument)
                for (float& v : channels[c]) v = signal(random);
            pointers[c] = channels[c].data();
        }
        if (kind.instrument && block % 20 == 0)
            for (int note : {48, 55, 60, 64}) device->noteOn(note, 100, block % 7);
        if (kind.instrument && block % 20 == 10)
            for (int note : {48, 55, 60, 64}) device->noteOff(note, 3);
        device->run(block * 0.001, pointers, pointers, kBlock);
    }
    return DspContext::current().noiseSeed != seed;
}

}  // namespace

TEST(DeviceKind, RowsAreTheKindsInIdOrderAndTheLookUpsReadThem) {
    std::set<std::string> names;
    ASSERT_EQ(static_cast<int>(DeviceKind::all().size()), kDeviceKindCount);
    for (const DeviceKind& kind : DeviceKind::all()) {
        const int id = static_cast<int>(kind.id);
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(DeviceKind::find(id), &kind);
        EXPECT_TRUE(names.insert(kind.name).second);
        EXPECT_STREQ(deviceKindName(id), kind.name);
        const std::unique_ptr<Device> device = createDevice(kind.id);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->numParams, static_cast<int>(kind.params().size()));
        EXPECT_EQ(deviceParams(kind.id).data(), kind.params().data());
        EXPECT_GT(kind.cost, 0.0);
        EXPECT_LT(kind.noiseParam, device->numParams);
        // A kind that runs in batches gains from it, and one that can draw noise says how much,
        // so that the scheduler can give each device its own stretch of the sequence.
        if (kind.runBatch != nullptr && kind.drawsNoise) {
            EXPECT_NE(kind.countNoise, nullptr);
            EXPECT_GT(kind.batchDevices, 1);
        }
    }
    for (int typeByte : {-1, kDeviceKindCount, 255}) {
        EXPECT_EQ(DeviceKind::find(typeByte), nullptr) << typeByte;
        EXPECT_STREQ(deviceKindName(typeByte), "unknown") << typeByte;
        EXPECT_EQ(createDevice(static_cast<DeviceId>(typeByte)), nullptr) << typeByte;
        EXPECT_TRUE(deviceParams(static_cast<DeviceId>(typeByte)).empty()) << typeByte;
    }
}

TEST(DeviceKind, NoiseFactsHoldWhileDevicesPlay) {
    for (const DeviceKind& kind : DeviceKind::all()) {
        SCOPED_TRACE(kind.name);
        for (float value : {0.0f, 0.6f, 1.0f}) {
            const bool draws = drawsWhilePlaying(kind, value, value);
            // A kind that can draw does so whenever it plays, unless its noise parameter is 0.
            EXPECT_EQ(draws, kind.drawsNoise && (kind.noiseParam < 0 || value > 0.0f)) << value;
            if (kind.noiseParam >= 0) {
                EXPECT_FALSE(drawsWhilePlaying(kind, value, 0.0f)) << value;
                EXPECT_TRUE(drawsWhilePlaying(kind, value, 0.8f)) << value;
            }
        }
    }
}
