// The loudness meter against signals whose loudness is known: a 997 Hz sine in both channels
// measures its own level in LUFS at any rate, and the gates leave out silence and quiet parts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "songc/audition/LoudnessMeter.h"

namespace {

// seconds of a 997 Hz sine of the given amplitude in both channels.
void addSine(LoudnessMeter& meter, int rate, double amplitude, double seconds) {
    const int frames = static_cast<int>(seconds * rate);
    std::vector<float> signal(frames);
    for (int i = 0; i < frames; ++i)
        signal[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 997.0 * i / rate));
    meter.add(signal.data(), signal.data(), frames);
}

}  // namespace

TEST(LoudnessMeter, StereoSineMeasuresItsLevel) {
    for (int rate : {44100, 48000}) {
        for (double amplitude : {1.0, 0.1}) {
            LoudnessMeter meter(rate);
            addSine(meter, rate, amplitude, 3.0);
            const double level = 20.0 * std::log10(amplitude);
            EXPECT_NEAR(meter.integratedLoudness(), level, 0.1) << rate << " " << amplitude;
            EXPECT_NEAR(meter.samplePeak(), level, 0.01) << rate << " " << amplitude;
        }
    }
}

TEST(LoudnessMeter, GatesLeaveOutSilenceAndQuietParts) {
    constexpr int kRate = 48000;
    LoudnessMeter meter(kRate);
    addSine(meter, kRate, 0.1, 4.0);
    const std::vector<float> silence(kRate * 4);
    meter.add(silence.data(), silence.data(), kRate * 4);  // below the absolute gate
    addSine(meter, kRate, 0.002, 4.0);                     // -54 LUFS: below the relative gate
    EXPECT_NEAR(meter.integratedLoudness(), -20.0, 0.3);

    LoudnessMeter quiet(kRate);
    quiet.add(silence.data(), silence.data(), kRate * 4);
    EXPECT_TRUE(std::isinf(quiet.integratedLoudness()));
    EXPECT_TRUE(std::isinf(quiet.samplePeak()));
    LoudnessMeter brief(kRate);
    addSine(brief, kRate, 0.5, 0.3);  // shorter than one 400 ms block
    EXPECT_TRUE(std::isinf(brief.integratedLoudness()));
}
