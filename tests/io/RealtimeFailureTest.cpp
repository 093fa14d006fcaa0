// A render that runs out of memory while playing ends playback with a reason, not an abort.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "devices/Device.h"
#include "io/KeyboardInput.h"
#include "io/RealtimePlayer.h"
#include "tests/support/BlobBuilder.h"

namespace {

// Renders silence for a while, then fails as a delay line finding no memory would.
class ExhaustedDevice : public Device {
public:
    static constexpr int kGoodRuns = 50;
    ExhaustedDevice() = default;
    static std::unique_ptr<Device> create(DeviceId) { return std::make_unique<ExhaustedDevice>(); }
    void run(double, float**, float** outputs, int numSamples) override {
        if (++runs > kGoodRuns) throw std::bad_alloc();
        clearOutputs(outputs, numSamples);
    }
    int runs = 0;
};

}  // namespace

TEST(RealtimeFailure, OutOfMemoryWhileRenderingEndsPlaybackWithItsReason) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    BlobBuilder song(120, 44100, 60.0);  // far longer than the test waits
    song.track().device(DeviceId::Distortion);
    const std::vector<std::uint8_t> blob = song.bytes();
    int never[2];
    ASSERT_EQ(pipe(never), 0);
    {
        KeyboardInput keys(never[0]);
        RealtimePlayer player(blob.data(), blob.size(), ExhaustedDevice::create);
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        player.play(keys);
        testing::internal::GetCapturedStdout();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        player.stop();
        EXPECT_TRUE(player.renderFailed());
        EXPECT_EQ(player.failureReason(), "out of memory while rendering");
        EXPECT_LT(seconds, 20.0);
    }
    close(never[0]);
    close(never[1]);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
}
