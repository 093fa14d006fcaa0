/*
 * Tests what the Device base class does for its subclasses, using a small device with three
 * parameters that logs each store. Chunks go in through setChunk and reach the rows' store
 * functions, whose order of calls is then compared; getChunk is checked for its layout and for
 * reusing its buffer. The remaining tests cover clearing the outputs, and the sample rate and
 * tempo that devices share through DspContext.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DspContext.h"
#include "tests/support/BlobBuilder.h"

namespace {
// Three plain parameters whose rows also note each index stored.
class ThreeParams : public Device {
public:
    // params() is static, so it can run here although values and calls are not constructed until
    // the base class is.
    ThreeParams() : Device(params()) {}
    void run(double, float**, float**, int) override {}

    static std::span<const ParamInfo> params() {
        // Static, so that the span returned stays valid for as long as devices use it.
        static const std::array<ParamInfo, 3> table = {row<0>(), row<1>(), row<2>()};
        return table;
    }
    // The index is a template argument so that the lambdas can use it without capturing anything.
    template <int kIndex>
    static ParamInfo row() {
        ParamInfo info;
        info.name = "value";
        info.store = [](Device& device, float value) {
            auto& self = static_cast<ThreeParams&>(device);
            self.calls.push_back(kIndex);
            self.values[kIndex] = value;
        };
        info.load = [](const Device& device) {
            return static_cast<const ThreeParams&>(device).values[kIndex];
        };
        return info;
    }

    // Three different starting values, so that a parameter left alone can be told from one that
    // was set.
    std::array<float, 3> values = {0.1f, 0.2f, 0.3f};
    std::vector<int> calls;
};

// The index counts floats, not bytes. Copying avoids reading a float through a pointer that may
// not be aligned for it.
float floatAt(const void* data, int index) {
    float v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(data) + 4 * index, 4);
    return v;
}
}  // namespace

TEST(Device, SetChunkAppliesWholeFloatsOnly) {
    // The length passed in decides how many values are applied: 9 bytes less the 4 of the size
    // field leave 5, which hold one whole float. The trailing field there is 0, not 9, and the
    // value is applied all the same.
    const struct {
        std::vector<std::uint8_t> chunk;
        std::vector<int> applied;
    } cases[] = {
        {{}, {}},
        {{1, 2, 3, 4}, {}},                      // only the size field
        {std::vector<std::uint8_t>(9, 0), {0}},  // one value and spare bytes
        {paramChunk({0.5f, 0.6f, 0.7f}), {0, 1, 2}},
        {paramChunk({0.5f, 0.6f, 0.7f, 0.8f}), {0, 1, 2}},  // a value past the table: ignored
    };
    for (const auto& c : cases) {
        // A new device for each case, since calls keeps growing over a device's life.
        ThreeParams device;
        device.setChunk(c.chunk.data(), static_cast<int>(c.chunk.size()));
        EXPECT_EQ(device.calls, c.applied) << c.chunk.size() << " bytes";
    }
    ThreeParams device;
    const auto chunk = paramChunk({0.5f});
    device.setChunk(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(device.values[0], 0.5f);
    EXPECT_EQ(device.values[1], 0.2f);  // beyond a short chunk: unchanged
}

TEST(Device, GetChunkReusesItsBufferAndRoundTrips) {
    ThreeParams device;
    void* first = nullptr;
    const int size = device.getChunk(&first);
    // Three floats and the size field: 3 x 4 + 4. The size therefore starts at byte 12.
    EXPECT_EQ(size, 16);
    std::int32_t stored;
    std::memcpy(&stored, static_cast<std::uint8_t*>(first) + 12, 4);
    EXPECT_EQ(stored, 16);
    // Changing a value between the two calls shows that the reused buffer is filled afresh.
    device.setParam(1, 0.9f);
    void* second = nullptr;
    EXPECT_EQ(device.getChunk(&second), 16);
    EXPECT_EQ(first, second);
    EXPECT_EQ(floatAt(second, 1), 0.9f);

    ThreeParams copy;
    copy.setChunk(second, size);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copy.getParam(i), device.getParam(i));
}

TEST(Device, ClearOutputsZeroesOnlyTheMainPair) {
    std::vector<float> channels[4];
    for (auto& c : channels) c.assign(8, 1.0f);
    float* outputs[4] = {channels[0].data(), channels[1].data(), channels[2].data(),
                         channels[3].data()};
    ThreeParams device;
    // Zero or negative frame counts must write nothing.
    device.clearOutputs(outputs, 0);
    device.clearOutputs(outputs, -1);
    EXPECT_EQ(channels[0][0], 1.0f);
    // Clears 5 of the 8 frames, so the last three show that nothing is written past the count.
    device.clearOutputs(outputs, 5);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(channels[0][i], i < 5 ? 0.0f : 1.0f);
        EXPECT_EQ(channels[1][i], i < 5 ? 0.0f : 1.0f);
        EXPECT_EQ(channels[2][i], 1.0f);
        EXPECT_EQ(channels[3][i], 1.0f);
    }
}

TEST(Device, SampleRateAndTempoAreSharedByAllDevices) {
    ThreeParams a, b;
    a.setSampleRate(48000.0f);
    b.setTempo(97);
    EXPECT_EQ(DspContext::current().sampleRate, 48000.0);
    EXPECT_EQ(DspContext::current().tempo, 97);
}
