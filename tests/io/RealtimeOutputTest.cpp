// Real-time playback through real audio outputs: SDL's disk driver, and a PulseAudio server with
// a null sink whose monitor is recorded. The captured stream must be the ring's initial silence
// followed by exactly what Song::renderSamples gives for the song in pieces of 50 frames, without
// gap or repeated lap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/Device.h"
#include "devices/dsp/DspMath.h"
#include "engine/Song.h"
#include "io/AudioRing.h"
#include "io/KeyboardInput.h"
#include "io/RealtimePlayer.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

constexpr int kSampleRate = 44100;
constexpr int kBytesPerSecond = kSampleRate * 4;

// A rising sweep, so that no stretch of it repeats: left a cosine, right a phase-shifted sine,
// both non-zero from the first frame on. It depends only on the number of frames rendered, except
// that the first frame of each block steps up a little: where blocks start shows in the bytes.
class ChirpDevice : public Device {
public:
    static std::unique_ptr<Device> create(DeviceId) { return std::make_unique<ChirpDevice>(); }

    void run(double, float**, float** outputs, int numSamples) override {
        constexpr double kStartHz = 220.0, kRiseHzPerSecond = 330.0, kTwoPi = 6.283184;
        for (int i = 0; i < numSamples; ++i) {
            const double seconds = static_cast<double>(frame++) / kSampleRate;
            phase = dspmath::fmod(
                phase + kTwoPi * (kStartHz + kRiseHzPerSecond * seconds) / kSampleRate, kTwoPi);
            outputs[0][i] = static_cast<float>(0.5 * dspmath::cos(phase));
            outputs[1][i] = static_cast<float>(0.4 * dspmath::sin(1.5 * phase + 1.0));
        }
        if (numSamples > 0) outputs[0][0] += 0.05f;
    }

private:
    long long frame = 0;
    double phase = 0.0;
};

std::vector<std::uint8_t> chirpSong(double length) {
    BlobBuilder song(120, kSampleRate, length);
    song.track().device(DeviceId::FmSynth);
    return song.bytes();
}

// What the song gives from its start in the player's pieces, as little-endian bytes.
std::vector<std::uint8_t> referenceBytes(const std::vector<std::uint8_t>& blob, std::size_t bytes) {
    constexpr std::size_t kBlockValues = RealtimePlayer::kRenderPieceValues;
    Song song(blob.data(), blob.size(), ChirpDevice::create);
    std::vector<std::int16_t> values((bytes / 2 + kBlockValues - 1) / kBlockValues * kBlockValues);
    for (std::size_t done = 0; done < values.size(); done += kBlockValues)
        song.renderSamples(values.data() + done, static_cast<int>(kBlockValues));
    values.resize(bytes / 2);
    std::vector<std::uint8_t> out(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>(values[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::uint8_t>((values[i] >> 8) & 0xFF);
    }
    return out;
}

// The byte offset of the first frame that is not silent.
std::size_t firstSoundingFrame(const std::vector<std::uint8_t>& bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0) ++i;
    return i / 4 * 4;
}

// Checks that stream[start...] is the song from its first frame on; returns the bytes compared.
std::size_t expectSongFrom(const std::vector<std::uint8_t>& stream, std::size_t start,
                           const std::vector<std::uint8_t>& blob) {
    const std::size_t bytes = (stream.size() - start) / 4 * 4;
    const std::vector<std::uint8_t> reference = referenceBytes(blob, bytes);
    std::size_t mismatch = 0;
    while (mismatch < bytes && stream[start + mismatch] == reference[mismatch]) ++mismatch;
    EXPECT_EQ(mismatch, bytes) << "the stream leaves the song " << mismatch / 4 << " frames ("
                               << static_cast<double>(mismatch) / kBytesPerSecond
                               << " s) after its start";
    return bytes;
}

void setEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// Plays a chirp song of the given length through the audio output that the environment selects,
// with the clock loop of the player; returns the clock output.
struct PlayResult {
    std::string clock;
    double playSeconds = 0.0;       // from playing set to the end of the clock loop
    double constructSeconds = 0.0;  // loading and opening the output
    std::uint64_t underruns = 0;
    RenderPriority priority = RenderPriority::Normal;
};

PlayResult playChirp(const std::vector<std::uint8_t>& blob,
                     const std::function<void()>& afterPlay = nullptr) {
    PlayResult result;
    int never[2];
    EXPECT_EQ(pipe(never), 0);
    {
        KeyboardInput keys(never[0]);
        const auto t0 = std::chrono::steady_clock::now();
        RealtimePlayer player(blob.data(), blob.size(), ChirpDevice::create);
        const auto t1 = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        player.play(keys);
        result.clock = testing::internal::GetCapturedStdout();
        const auto t2 = std::chrono::steady_clock::now();
        if (afterPlay) afterPlay();
        player.stop();
        result.constructSeconds = std::chrono::duration<double>(t1 - t0).count();
        result.playSeconds = std::chrono::duration<double>(t2 - t1).count();
        result.underruns = player.underrunBytes();
        result.priority = player.renderPriority();
    }
    close(never[0]);
    close(never[1]);
    return result;
}

void expectClockUpTo(const PlayResult& played, double length) {
    const std::string& clock = played.clock;
    ASSERT_GE(clock.size(), 10u);
    EXPECT_EQ(clock.substr(0, 9), "\r 0:00.00");
    EXPECT_EQ(clock.back(), '\n');
    const std::size_t last = clock.rfind('\r');
    int minutes = -1, seconds = -1, hundredths = -1;
    ASSERT_EQ(std::sscanf(clock.c_str() + last, "\r %d:%d.%d\n", &minutes, &seconds, &hundredths),
              3);
    const double shown = minutes * 60 + seconds + hundredths / 100.0;
    // The last line is shown while the time is below the length, rounded to hundredths.
    EXPECT_LE(shown, length);
    EXPECT_GT(shown, length - 0.1);
    // About one line per 10 ms for the three seconds of ring latency plus the song.
    const auto lines = std::count(clock.begin(), clock.end(), '\r');
    EXPECT_GT(lines, (3.0 + length) * 100 * 0.7);  // sleeps may overrun on a busy machine
    EXPECT_LT(lines, (3.0 + length) * 100 * 1.01);
    EXPECT_NEAR(played.playSeconds, 3.0 + length, 0.2);
}

}  // namespace

TEST(AudioRingTest, RangesEndAtThePlayPositionWrapInTwoPartsAndLateBytesAreCounted) {
    setEnvironment("SDL_AUDIODRIVER", "disk");
    setEnvironment("SDL_DISKAUDIOFILE", "/dev/null");
    constexpr int kRing = kBytesPerSecond / 10;  // a tenth of a second: it wraps soon
    AudioRing ring(kSampleRate, kRing);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    const auto nextPosition = [&](int from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int position = from;
        while (position == from && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            position = ring.playPosition();
        }
        return position;
    };

    const int first = nextPosition(0);
    ASSERT_GT(first, 0);
    EXPECT_EQ(first % 4, 0);
    EXPECT_EQ(ring.lock(0, first - 4).firstBytes, 0);  // stops short of the play position
    EXPECT_EQ(ring.lock(4, first).firstBytes, 0);      // runs past it
    EXPECT_EQ(ring.lock(0, kRing).firstBytes, 0);      // a whole lap
    const AudioRing::Range one = ring.lock(0, first);
    EXPECT_NE(one.first, nullptr);
    EXPECT_EQ(one.firstBytes, first);
    EXPECT_EQ(one.secondBytes, 0);
    ring.unlock(one);

    int position = first;
    int wrapped = -1;
    for (int moves = 0; moves < 20 && wrapped < 0; ++moves) {
        const int next = nextPosition(position);
        if (next < position) wrapped = next;
        position = next;
    }
    ASSERT_GE(wrapped, 0);
    ASSERT_LT(wrapped, first) << "the device moved on by more than a step between two looks";
    const AudioRing::Range two = ring.lock(first, wrapped - first + kRing);
    EXPECT_EQ(two.first - one.first, first / 2);
    EXPECT_EQ(two.firstBytes, kRing - first);
    EXPECT_EQ(two.second, one.first);
    EXPECT_EQ(two.secondBytes, wrapped);
    ring.unlock(two);
    // Nothing more is written: the device plays silence once it reaches unwritten bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(ring.underrunBytes(), 0u);
}

TEST(RealtimeOutput, DiskDriverCapturesSilenceThenTheSongWithoutGapOrRepeatedLap) {
    TempDir dir;
    const std::string capture = dir / "device.raw";
    setEnvironment("SDL_AUDIODRIVER", "disk");
    setEnvironment("SDL_DISKAUDIOFILE", capture);
    // Long enough that writes wrapping past the ring's end are heard too.
    constexpr double kLength = 3.6;
    const std::vector<std::uint8_t> blob = chirpSong(kLength);
    const PlayResult played = playChirp(blob);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    expectClockUpTo(played, kLength);
    EXPECT_EQ(played.underruns, 0u);
    const std::vector<std::uint8_t> stream = readFile(capture);
    const int ring = RealtimePlayer::ringBytes(kSampleRate);
    ASSERT_GT(stream.size(), static_cast<std::size_t>(ring + kBytesPerSecond * 3));
    const std::size_t start = firstSoundingFrame(stream);
    // The first lap is the ring's initial content; playing was set right after the output
    // started, so the song follows it within a few device buffers.
    EXPECT_GE(start, static_cast<std::size_t>(ring));
    EXPECT_LT(start, static_cast<std::size_t>(ring + kBytesPerSecond / 10));
    const std::size_t compared = expectSongFrom(stream, start, blob);
    EXPECT_GT(compared, static_cast<std::size_t>(kBytesPerSecond * 3));
    std::printf(
        "[ measured ] song reaches the device %.1f ms after playing was set (%.1f ms "
        "after the ring started, which took %.1f ms to load and open); compared %.2f s; "
        "render priority %d\n",
        1000.0 * (static_cast<double>(start) / kBytesPerSecond - played.constructSeconds),
        1000.0 * static_cast<double>(start) / kBytesPerSecond, 1000.0 * played.constructSeconds,
        static_cast<double>(compared) / kBytesPerSecond, static_cast<int>(played.priority));
}

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const std::string& output) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Ends a child by SIGTERM (SIGKILL after two seconds); returns whether it was still running.
bool terminate(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return true;
}

// A PulseAudio server of our own, as root, with one 44100 Hz null sink, reachable only through
// a socket in a temporary folder; its home and runtime folders lie there too.
class PulseServer {
public:
    static constexpr const char* kSink = "songsynth_test";

    explicit PulseServer(const TempDir& dir) : dir(dir) {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "runtime");
        std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
        socket = dir / "pulse.socket";
        env = {"HOME=" + (dir / "home"), "XDG_RUNTIME_DIR=" + (dir / "runtime"),
               "PULSE_SERVER=unix:" + socket};
        server = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                        "--disable-shm=yes", "--log-target=stderr", "-L",
                        std::string("module-null-sink sink_name=") + kSink +
                            " rate=44100 format=s16le channels=2",
                        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                       env, dir / "pulseaudio.log");
    }
    ~PulseServer() { stop(); }

    // Waits until the server answers.
    bool ready() {
        for (int i = 0; i < 100 && server > 0; ++i) {
            const std::string command = "pactl --server=unix:" + socket + " info >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Starts recording the sink's monitor as raw 16-bit stereo into a file.
    bool record(const std::string& path) {
        recorder = spawn(
            {"sh", "-c",
             "exec parec --server=unix:" + socket + " --device=" + kSink +
                 ".monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=20 > '" +
                 path + "'"},
            env, dir / "parec.log");
        return recorder > 0;
    }
    // Waits until the recording delivers samples (the client takes a while to connect).
    bool recording(const std::string& path) const {
        for (int i = 0; i < 100; ++i) {
            std::error_code missing;
            const auto size = std::filesystem::file_size(path, missing);
            if (!missing && size > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void stopRecording() {
        terminate(recorder);
        recorder = -1;
    }
    void stop() {
        stopRecording();
        terminate(server);
        server = -1;
    }
    std::string log() const {
        return readText(dir / "pulseaudio.log") + readText(dir / "parec.log");
    }

    const TempDir& dir;
    std::string socket;
    std::vector<std::string> env;
    pid_t server = -1;
    pid_t recorder = -1;
};

}  // namespace

namespace {

// Plays the song through a PulseAudio server of our own while it records the sink's monitor;
// returns what was played and recorded.
struct PulseCapture {
    PlayResult played;
    std::vector<std::uint8_t> stream;
    std::string log;
};

PulseCapture captureThroughPulse(const std::vector<std::uint8_t>& blob) {
    PulseCapture result;
    TempDir dir;
    PulseServer pulse(dir);
    EXPECT_TRUE(pulse.ready()) << "the PulseAudio server did not start:\n" << pulse.log();
    const std::string capture = dir / "monitor.raw";
    EXPECT_TRUE(pulse.record(capture));
    EXPECT_TRUE(pulse.recording(capture)) << "nothing was recorded:\n" << pulse.log();
    setEnvironment("SDL_AUDIODRIVER", "pulseaudio");
    setEnvironment("PULSE_SERVER", "unix:" + pulse.socket);
    // The recording ends while the song still sounds, so its tail is the song too.
    result.played = playChirp(blob, [&] { pulse.stopRecording(); });
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("PULSE_SERVER");
    pulse.stop();
    result.stream = readFile(capture);
    result.log = pulse.log();
    return result;
}

}  // namespace

// The server's null sink runs on its own clock: when the machine stalls the server itself (not
// the player) for longer than the stream's buffer, the sink goes on without the stream's bytes
// and the recording leaves the song although the player delivered every byte in time. Such a
// capture (no underrun of the player's own) is taken once more; a second one that leaves the
// song fails.
TEST(RealtimeOutput, PulseAudioNullSinkRecordsSilenceThenTheSong) {
    constexpr double kLength = 3.6;
    const std::vector<std::uint8_t> blob = chirpSong(kLength);
    PulseCapture taken = captureThroughPulse(blob);
    if (HasFailure()) return;
    const auto leavesTheSong = [&](const PulseCapture& c) {
        const std::size_t start = firstSoundingFrame(c.stream);
        const std::size_t bytes = (c.stream.size() - start) / 4 * 4;
        const std::vector<std::uint8_t> reference = referenceBytes(blob, bytes);
        return !std::equal(reference.begin(), reference.end(), c.stream.begin() + start);
    };
    if (taken.played.underruns == 0 && taken.stream.size() > kBytesPerSecond * 6 &&
        leavesTheSong(taken)) {
        std::printf("[ measured ] PulseAudio: the first recording left the song; taken again\n");
        taken = captureThroughPulse(blob);
        if (HasFailure()) return;
    }
    expectClockUpTo(taken.played, kLength);
    EXPECT_EQ(taken.played.underruns, 0u);
    const std::vector<std::uint8_t>& stream = taken.stream;
    ASSERT_GT(stream.size(), static_cast<std::size_t>(kBytesPerSecond * 6)) << taken.log;
    // The recording started before the player: it begins at an arbitrary frame of the sink's
    // silence, and the song is found where the first sound is.
    const std::size_t start = firstSoundingFrame(stream);
    EXPECT_GT(start, static_cast<std::size_t>(kBytesPerSecond * 3));
    const std::size_t compared = expectSongFrom(stream, start, blob);
    EXPECT_GT(compared, static_cast<std::size_t>(kBytesPerSecond * 5 / 2));
    std::printf(
        "[ measured ] PulseAudio: %.3f s of silence recorded before the song, %.2f s of "
        "the song compared\n",
        static_cast<double>(start) / kBytesPerSecond,
        static_cast<double>(compared) / kBytesPerSecond);
}
