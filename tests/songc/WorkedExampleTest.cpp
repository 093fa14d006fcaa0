// The worked example of docs/song-format.md: the source the page shows builds without a
// warning, and its send bus, ducking bus and filter sweep do what the page says they do.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

const std::string kDocs = std::string(SONGSYNTH_SOURCE_DIR) + "/docs/";
constexpr int kRate = 44100;
constexpr int kFramesPerBeat = kRate / 2;  // 120 beats per minute

// The left channel of a stem.
std::vector<float> leftOf(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = frames[i * info.channels];
    return left;
}

double energy(const std::vector<float>& s, double fromSecond, double toSecond) {
    double sum = 0.0;
    for (auto i = static_cast<std::size_t>(fromSecond * kRate);
         i < static_cast<std::size_t>(toSecond * kRate) && i < s.size(); ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return sum;
}

double rms(const std::vector<float>& s, double fromSecond, double toSecond) {
    return std::sqrt(energy(s, fromSecond, toSecond) / ((toSecond - fromSecond) * kRate));
}

// How bright a stretch is: the level of its first difference against its own level.
double brightness(const std::vector<float>& s, double fromSecond, double toSecond) {
    double level = 0.0, change = 0.0;
    for (auto i = static_cast<std::size_t>(fromSecond * kRate) + 1;
         i < static_cast<std::size_t>(toSecond * kRate); ++i) {
        level += static_cast<double>(s[i]) * s[i];
        change += (static_cast<double>(s[i]) - s[i - 1]) * (static_cast<double>(s[i]) - s[i - 1]);
    }
    return std::sqrt(change / level);
}

}  // namespace

TEST(WorkedExample, TheSendTheDuckingAndTheSweepSoundAsDescribed) {
    const std::string source = kDocs + "worked-example.yaml";
    EXPECT_NE(readText(kDocs + "song-format.md").find("```yaml\n" + readText(source) + "```"),
              std::string::npos)
        << "docs/song-format.md must show docs/worked-example.yaml as it is";

    TempDir dir;
    const CommandResult result =
        runCommand("'" + std::string(SONGC_EXECUTABLE) + "' render '" + source + "' -o '" +
                       dir / "worked.wav" + "' --stems '" + dir / "stems" + "'",
                   dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "the example builds without a warning";
    const std::vector<float> duck = leftOf(dir / "stems/04-duck.wav");
    const std::vector<float> bass = leftOf(dir / "stems/02-bass.wav");
    const std::vector<float> lead = leftOf(dir / "stems/03-lead.wav");
    const std::vector<float> reverb = leftOf(dir / "stems/05-reverb.wav");
    ASSERT_EQ(duck.size(), 5u * 4 * kFramesPerBeat);

    // The pad on the ducking bus is about 12 dB down just after each kick of bars 3 and 4,
    // against just before the next one, and back in full a quarter of a second after the hit.
    double after = 0.0, quarter = 0.0, before = 0.0;
    for (int beat = 8; beat < 16; ++beat) {
        const double kick = static_cast<double>(beat * kFramesPerBeat) / kRate;
        after += energy(duck, kick + 0.010, kick + 0.060);
        quarter += energy(duck, kick + 0.260, kick + 0.310);
        before += energy(duck, kick + 0.440, kick + 0.490);
    }
    EXPECT_LT(10.0 * std::log10(after / before), -10.0);
    EXPECT_NEAR(10.0 * std::log10(quarter / before), 0.0, 1.0);

    // The send bus returns reverb only: nothing in the first 25 ms of the lead's first note,
    // before the shortest line of the hall has passed it on.
    EXPECT_GT(rms(lead, 0.0, 0.025), 1e-2);
    EXPECT_LT(rms(reverb, 0.0, 0.025), 1e-6);
    // The lead stops after bar 3; its tail goes on from the send bus alone.
    EXPECT_LT(rms(lead, 6.5, 10.0), 1e-5);
    EXPECT_GT(rms(reverb, 6.5, 8.0), 0.1 * rms(reverb, 2.0, 6.0));

    // The bass opens up: far brighter in bar 4 than in bar 1.
    EXPECT_GT(brightness(bass, 6.0, 8.0), 2.0 * brightness(bass, 0.0, 2.0));
}
