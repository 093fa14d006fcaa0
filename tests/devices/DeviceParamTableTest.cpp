// Every device kind against its parameter table: the rows describe the device, storing a value
// and reading it back follows the row's mappings and touches no other setting, chunks
// round-trip, and indices outside the table are ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DeviceKind.h"
#include "devices/effects/Compressor.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/Reverb.h"
#include "devices/effects/StereoDelay.h"
#include "devices/instruments/FmSynth.h"
#include "devices/instruments/SubtractiveSynth.h"

namespace {

// Each expectation is written out by hand instead of being read from the device, so adding a row
// to a kind's table fails RowsDescribeTheDevice until numParams here is changed too.
struct KindExpectation {
    DeviceId id;
    // Also fixes the chunk size the tests expect, 4 bytes for each parameter plus 4 for the total.
    int numParams;
    // How far getParam may stray from the row's mappings (a row kept as 1 - x rounds twice),
    // and from the value stored for rows that are not quantised.
    double mappingTolerance;
    // Not applied to the rows in quantised, whose read-back value may lie far from the one stored.
    double inverseTolerance;
    // How far a setting may move through a chunk: an envelope time read back and stored again
    // can land one step of float away. Values on the ramp below come back exactly.
    double chunkTolerance;
    // Rows whose stored value is rounded to a few steps.
    std::vector<int> quantised;
    // Whether the chunk is the parameter values (the sampler's is its recording).
    bool paramChunk = true;
};

const KindExpectation kKinds[] = {
    {DeviceId::FmSynth, 24, 2e-6, 2e-6, 1e-6, {FmSynth::VoiceCount}},
    {DeviceId::SubtractiveSynth,
     40,
     2e-6,
     2e-6,
     1e-6,
     {SubtractiveSynth::FilterType, SubtractiveSynth::VoiceCount}},
    {DeviceId::GsmSampler, 0, 0.0, 0.0, 0.0, {}, false},
    {DeviceId::Distortion, 5, 0.0, 0.0, 0.0, {Distortion::Mode}},
    {DeviceId::Equalizer, 13, 0.0, 2e-6, 0.0, {}},
    {DeviceId::BitCrusher, 3, 0.0, 0.0, 0.0, {}},
    {DeviceId::StereoDelay,
     9,
     0.0,
     2e-6,
     0.0,
     {StereoDelay::LeftSteps, StereoDelay::LeftMilliseconds, StereoDelay::RightSteps,
      StereoDelay::RightMilliseconds}},
    // sqrt amplifies the rounding of 5 x 0.2 near the bottom of the attack range.
    {DeviceId::Compressor, 7, 0.0, 2e-6, 0.0, {Compressor::SideChain}},
    {DeviceId::Reverb, 5, 0.0, 2e-6, 0.0, {Reverb::Size}},
};

std::string kindName(DeviceId id) { return deviceKindName(static_cast<int>(id)); }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KindExpectation. Without it a failure would print the struct as raw bytes.
void PrintTo(const KindExpectation& kind, std::ostream* out) { *out << kindName(kind.id); }

// Copies the bytes out, because the device owns the buffer and a later getChunk on the same device
// writes into it again.
std::vector<std::uint8_t> chunkOf(Device& device) {
    void* data = nullptr;
    const int size = device.getChunk(&data);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// Goes through getParam, so the tests compare normalised values and not the units a device keeps
// inside.
std::vector<float> settingsOf(const Device& device) {
    std::vector<float> values;
    for (int i = 0; i < device.numParams; ++i) values.push_back(device.getParam(i));
    return values;
}

class DeviceParamTable : public ::testing::TestWithParam<KindExpectation> {
protected:
    // A fatal ASSERT cannot be used in a function that returns a value, so this only records the
    // failure. Callers check for null themselves before they use the device.
    std::unique_ptr<Device> create() const {
        std::unique_ptr<Device> device = createDevice(GetParam().id);
        EXPECT_NE(device, nullptr) << "the factory lacks this kind";
        return device;
    }
    std::span<const ParamInfo> table() const { return deviceParams(GetParam().id); }
};

TEST_P(DeviceParamTable, RowsDescribeTheDevice) {
    const KindExpectation& kind = GetParam();
    const std::unique_ptr<Device> device = create();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(static_cast<int>(table().size()), kind.numParams);
    EXPECT_EQ(device->numParams, kind.numParams);
    std::set<std::string_view> names;
    for (int i = 0; i < kind.numParams; ++i) {
        const ParamInfo& info = table()[i];
        SCOPED_TRACE(std::string(info.name));
        EXPECT_FALSE(info.name.empty()) << i;
        // insert reports false for a name already in the set, so two rows with the same name fail
        // here.
        EXPECT_TRUE(names.insert(info.name).second);
        EXPECT_NE(info.store, nullptr);
        EXPECT_NE(info.load, nullptr);
        // Compared exactly, even for kinds with a mapping tolerance: a row's default must be the
        // very float that a new device reads back after its conversions.
        EXPECT_EQ(device->getParam(i), info.defaultValue);
        // The two mappings come as a pair or not at all, and a unit is given exactly when they
        // exist. The next test relies on this when it calls toNormalised after checking only
        // toPhysical.
        EXPECT_EQ(info.toPhysical == nullptr, info.toNormalised == nullptr);
        EXPECT_EQ(info.toPhysical == nullptr, info.unit.empty());
    }
}

TEST_P(DeviceParamTable, StoredValuesReadBackThroughTheRowAndTouchNoOtherSetting) {
    const KindExpectation& kind = GetParam();
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const std::unique_ptr<Device> fresh = create();
    ASSERT_NE(fresh, nullptr);
    const std::vector<float> defaults = settingsOf(*fresh);
    for (int i = 0; i < kind.numParams; ++i) {
        const ParamInfo& info = table()[i];
        const bool quantised = std::count(kind.quantised.begin(), kind.quantised.end(), i) > 0;
        // The first ramp passes 1 from index 26 on (0.05 + 0.037 x 26 = 1.012), which only the
        // kind with 40 rows reaches. Its unquantised rows must still read back x, so clamping in
        // setParam would fail here. The second ramp ends at 0.966 for index 39.
        for (float x :
             {0.0f, 0.5f, 1.0f, unit(rng), unit(rng), 0.05f + 0.037f * i, 0.03f + 0.024f * i}) {
            SCOPED_TRACE(std::string(info.name) + " " + std::to_string(x));
            // A new device for each value keeps all the other settings at their defaults, which
            // the comparison below depends on.
            const std::unique_ptr<Device> device = create();
            device->setParam(i, x);
            // A row without mappings keeps the value as it is, so x itself is expected.
            const float expected = info.toPhysical ? info.toNormalised(info.toPhysical(x)) : x;
            EXPECT_NEAR(device->getParam(i), expected, kind.mappingTolerance);
            // A quantised row can miss x by far more than the tolerance: a voice count stored as
            // 0.5 becomes 9 voices and reads back as about 0.533.
            if (!quantised) {
                EXPECT_NEAR(device->getParam(i), x, kind.inverseTolerance);
            }
            std::vector<float> others = settingsOf(*device);
            // Puts the default back in the one slot that was meant to change, so that a single
            // exact comparison covers all the others.
            others[i] = defaults[i];
            EXPECT_EQ(others, defaults);
        }
    }
}

TEST_P(DeviceParamTable, ChunkRoundTripReproducesTheSettings) {
    const KindExpectation& kind = GetParam();
    // The sampler's chunk is not made of parameters, so its instance of this test ends here
    // without a check.
    if (!kind.paramChunk) return;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const std::unique_ptr<Device> first = create();
    ASSERT_NE(first, nullptr);
    enum class Settings { Defaults, Ramp, Random };
    for (Settings settings : {Settings::Defaults, Settings::Ramp, Settings::Random}) {
        SCOPED_TRACE(static_cast<int>(settings));
        // The same device goes through all three passes and is not reset between them. Defaults
        // must therefore come first, while nothing has been stored yet.
        for (int i = 0; i < kind.numParams; ++i) {
            if (settings == Settings::Ramp) first->setParam(i, 0.05f + 0.037f * i);
            if (settings == Settings::Random) first->setParam(i, unit(rng));
        }
        const std::vector<std::uint8_t> chunk = chunkOf(*first);
        // The values come first, one float each, then a 32-bit count of the whole chunk including
        // itself: 24 parameters give 4 x 24 + 4 = 100 bytes.
        ASSERT_EQ(static_cast<int>(chunk.size()), 4 * kind.numParams + 4);
        std::int32_t total;
        std::memcpy(&total, chunk.data() + chunk.size() - 4, 4);
        EXPECT_EQ(total, static_cast<std::int32_t>(chunk.size()));
        const std::unique_ptr<Device> second = create();
        second->setChunk(chunk.data(), static_cast<int>(chunk.size()));
        const double tolerance = settings == Settings::Ramp ? 0.0 : kind.chunkTolerance;
        for (int i = 0; i < kind.numParams; ++i)
            EXPECT_NEAR(second->getParam(i), first->getParam(i), tolerance) << table()[i].name;
    }
}

TEST_P(DeviceParamTable, IndicesOutsideTheTableAreIgnored) {
    const KindExpectation& kind = GetParam();
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const std::unique_ptr<Device> device = create();
    ASSERT_NE(device, nullptr);
    // Settings away from the defaults make a stray write or an unwanted reset show up below.
    for (int i = 0; i < kind.numParams; ++i) device->setParam(i, unit(rng));
    const std::vector<float> settings = settingsOf(*device);
    const std::vector<std::uint8_t> chunk =
        kind.paramChunk ? chunkOf(*device) : std::vector<std::uint8_t>{};
    // The near misses catch a bound that is off by one, the extremes an index calculation that
    // overflows. For the sampler, with no parameters, index 0 is already outside.
    for (int index : {-1, kind.numParams, kind.numParams + 1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        device->setParam(index, 0.9f);
        EXPECT_EQ(device->getParam(index), 0.0f);
    }
    EXPECT_EQ(settingsOf(*device), settings);
    if (!kind.paramChunk) return;
    EXPECT_EQ(chunkOf(*device), chunk);

    // A chunk with more values than the table applies the table's values and no more.
    std::vector<std::uint8_t> longer(chunk.begin(), chunk.end() - 4);
    // The old total was left off above, so these two values follow directly after the table's own
    // and a new total closes the chunk. With 24 parameters that makes 96 + 8 + 4 = 108 bytes.
    for (float extra : {0.25f, 0.75f}) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&extra);
        longer.insert(longer.end(), bytes, bytes + 4);
    }
    const std::int32_t total = static_cast<std::int32_t>(longer.size() + 4);
    const auto* totalBytes = reinterpret_cast<const std::uint8_t*>(&total);
    longer.insert(longer.end(), totalBytes, totalBytes + 4);
    const std::unique_ptr<Device> copy = create();
    copy->setChunk(longer.data(), static_cast<int>(longer.size()));
    // An exact comparison, without chunkTolerance, so the values drawn from seed 9 have to come
    // back as the same floats.
    EXPECT_EQ(settingsOf(*copy), settings);
    EXPECT_EQ(chunkOf(*copy), chunk);
}

TEST(DeviceParamTableKinds, EveryKindIsListed) {
    for (const DeviceKind& kind : DeviceKind::all()) {
        const auto listed =
            std::count_if(std::begin(kKinds), std::end(kKinds),
                          [&](const KindExpectation& e) { return e.id == kind.id; });
        EXPECT_EQ(listed, 1) << kind.name;
    }
    // The loop finds kinds that are missing or listed twice; the sizes also catch an entry here
    // whose kind is no longer in the table.
    EXPECT_EQ(std::size(kKinds), DeviceKind::all().size());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DeviceParamTable, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindExpectation>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, so a kind's name must keep to
                             // that.
                             return kindName(info.param.id);
                         });

}  // namespace
