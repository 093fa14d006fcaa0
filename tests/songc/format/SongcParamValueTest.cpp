// Parameter values of song sources read and written through the device kinds' own tables.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <string>

#include "devices/DeviceFactory.h"
#include "songc/format/ParamValue.h"
#include "songc/format/SourceValues.h"

namespace {

// Checks the conversion between the text of a parameter value and its normalised float, in both
// directions. One test walks the tables of the device kinds and compares results bit for bit,
// taking the expected value from the table's own conversion functions. The others pin results that
// do not come from those functions: known physical values worked out by hand, and a made-up
// parameter for range, unit and raw handling. Lookup by name gives null for a missing parameter,
// which lets the known points skip it.
const ParamInfo* findParam(DeviceId kind, std::string_view name) {
    for (const ParamInfo& info : deviceParams(kind))
        if (info.name == name) return &info;
    return nullptr;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal; a dumped value has to come back without
// even that change.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(SongcParamValue, EveryMappingConvertsThroughItsTableBothWays) {
    // Counts pairs of a mapped parameter and a test value, not parameters. It only serves to
    // report a skip when no table has a conversion, where the test would otherwise pass with the
    // physical branch never run.
    int mappings = 0;
    for (int k = 0; k < kDeviceKindCount; ++k) {
        for (const ParamInfo& info : deviceParams(static_cast<DeviceId>(k))) {
            const std::string where = std::string(deviceKindName(k)) + "." + std::string(info.name);
            for (const float x : {0.0f, 0.1f, 0.25f, 0.5f, 0.7f, 1.0f}) {
                // Whatever the dumper writes reads back to the same bits.
                const FormattedParam text = formatParamValue(info, x);
                // The test values lie within 0..1, so none of them needs the raw form that is kept
                // for values outside it.
                EXPECT_FALSE(text.raw) << where;
                EXPECT_TRUE(sameBits(parseParamValue(info, text.text, false).normalised, x))
                    << where << " " << x << " as '" << text.text << "'";
                // A percentage is always the normalised value.
                const std::string percent = sourcevalues::formatDouble(x * 100.0) + "%";
                // The product is taken in double, so the float 0.1 is written as roughly
                // 10.00000015% and not 10%. Those extra digits are what brings back the same
                // float.
                EXPECT_TRUE(sameBits(parseParamValue(info, percent, false).normalised, x)) << where;
                // Without a conversion function the plain number is itself the normalised value,
                // and there is no physical text to try.
                if (info.toPhysical == nullptr) {
                    EXPECT_TRUE(sameBits(
                        parseParamValue(info, sourcevalues::formatFloat(x), false).normalised, x))
                        << where;
                    continue;
                }
                // A physical value goes through the table's own toNormalised, with or without
                // unit, kept within 0..1.
                const double physical = info.toPhysical(x);
                // Seventeen significant digits are enough for a double to survive the trip through
                // text.
                const std::string number = sourcevalues::decimalText(physical, 17);
                // The expected value starts from the written number, just as the parser does, so
                // both round alike. The clamp matters at the ends of a range, where the inverse
                // can land a hair outside 0..1.
                const float expected = std::clamp(info.toNormalised(std::stod(number)), 0.0f, 1.0f);
                EXPECT_TRUE(sameBits(parseParamValue(info, number, false).normalised, expected))
                    << where << " " << number;
                if (!info.unit.empty()) {
                    const std::string withUnit = number + " " + std::string(info.unit);
                    EXPECT_TRUE(
                        sameBits(parseParamValue(info, withUnit, false).normalised, expected))
                        << where;
                }
                ++mappings;
            }
        }
    }
    if (mappings == 0) GTEST_SKIP() << "no device kind with a mapped parameter in this build";
}

TEST(SongcParamValue, PhysicalUnitsAtKnownPoints) {
    struct Case {
        DeviceId kind;
        const char* param;
        const char* text;
        double expected;  // normalised
    };
    // Expected values are written as the inverse of each mapping. A linear one is the share of the
    // range: -6 dB in -24..24 is 18 / 48 = 0.375. A squared one needs the root: 800 Hz in
    // 20..20000 is sqrt(780 / 19980), about 0.198. Units may be left out, and `db` is read like
    // `dB`.
    const Case cases[] = {
        {DeviceId::Equalizer, "band1Frequency", "800 Hz", std::sqrt((800.0 - 20.0) / 19980.0)},
        {DeviceId::Equalizer, "band1Frequency", "20000", 1.0},
        {DeviceId::Equalizer, "band2Gain", "-6 dB", 0.375},
        {DeviceId::Equalizer, "band2Gain", "24 db", 1.0},
        {DeviceId::Compressor, "inputGain", "-6 dB", 0.25},
        {DeviceId::Compressor, "ratio", "4", std::sqrt(2.0 / 18.0)},
        {DeviceId::Compressor, "threshold", "-36 dB", 0.0},
        // The bottom of a bipolar range is exactly 0, not the -1.5e-8 of the rounded inverse.
        {DeviceId::Compressor, "outputGain", "-12 dB", 0.0},
        {DeviceId::Equalizer, "band2Gain", "-24 dB", 0.0},
        {DeviceId::Compressor, "release", "201 ms", std::sqrt(200.0 / 5000.0)},
        {DeviceId::SubtractiveSynth, "ampAttack", "12 ms", std::sqrt(11.0 / 5000.0)},
        {DeviceId::SubtractiveSynth, "pitchEnvAmount", "-18 semitones", 0.25},
        {DeviceId::SubtractiveSynth, "filterCutoff", "50%", 0.5},
        {DeviceId::StereoDelay, "leftSteps", "3", 0.1875},
        {DeviceId::StereoDelay, "rightMilliseconds", "100 ms", 0.5},
        {DeviceId::FmSynth, "voiceCount", "16", 1.0},
        {DeviceId::Reverb, "feedback", "0.88", 0.76},
        {DeviceId::Distortion, "mode", "2", 1.0},
        {DeviceId::Distortion, "mix", "0.25", 0.25},
    };
    int checked = 0;
    for (const Case& c : cases) {
        const ParamInfo* info = findParam(c.kind, c.param);
        if (info == nullptr) continue;  // kind not in this build
        // The expected values are computed in double while the parser gives a float, so a small
        // tolerance takes up the rounding.
        EXPECT_NEAR(parseParamValue(*info, c.text, false).normalised, c.expected, 2e-6)
            << deviceKindName(static_cast<int>(c.kind)) << "." << c.param << " = " << c.text;
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "none of the kinds is in this build";
}

TEST(SongcParamValue, RawValuesAndOutOfRangeValues) {
    // Built by hand with no unit and no conversions, so the results do not depend on any device's
    // table.
    const ParamInfo plain{"mix", "", 0.5f, nullptr, nullptr};
    // With the last argument false a value must be a finite number within 0..1, and a unit is
    // refused on a parameter that has none.
    EXPECT_THROW(parseParamValue(plain, "1.01", false), ValueError);
    EXPECT_THROW(parseParamValue(plain, "-1%", false), ValueError);
    EXPECT_THROW(parseParamValue(plain, "0.5 Hz", false), ValueError);
    EXPECT_THROW(parseParamValue(plain, "loud", false), ValueError);
    EXPECT_THROW(parseParamValue(plain, ".inf", false), ValueError);
    // With the last argument true the range check is lifted and the number is taken as it stands.
    EXPECT_EQ(parseParamValue(plain, "1.5", true).normalised, 1.5f);
    EXPECT_EQ(parseParamValue(plain, "-0.25", true).normalised, -0.25f);
    // A value outside 0..1 is flagged as raw, because its text can be read back only with the
    // range check lifted.
    const FormattedParam outside = formatParamValue(plain, 1.5f);
    EXPECT_TRUE(outside.raw);
    EXPECT_EQ(outside.text, "1.5");
    // Shortest exact texts.
    EXPECT_EQ(sourcevalues::formatFloat(0.1f), "0.1");
    EXPECT_EQ(sourcevalues::formatFloat(0.8709636f), "0.8709636");
    EXPECT_EQ(sourcevalues::formatDouble(255.27272727272728), "255.27272727272728");
    EXPECT_EQ(sourcevalues::formatDouble(900.0), "900");
    // Small values switch to exponent form, and whole ones such as 900 carry no decimal point.
    EXPECT_EQ(sourcevalues::formatDouble(1e-9), "1e-09");
}
