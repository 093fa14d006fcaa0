// The real-time player's clock line, and how it tells the Escape key from other keys and signals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "io/AudioRing.h"
#include "io/EscapeDetector.h"
#include "io/KeyboardInput.h"
#include "io/RealtimePlayer.h"

namespace {

// Hundredths of a second shown by a clock line, or -1 when the line is malformed.
long shownHundredths(const std::string& line) {
    int minutes = 0, seconds = 0, hundredths = 0, consumed = 0;
    if (std::sscanf(line.c_str(), "\r %d:%2d.%2d%n", &minutes, &seconds, &hundredths, &consumed) !=
            3 ||
        consumed != static_cast<int>(line.size()) || seconds >= 60)
        return -1;
    return (minutes * 60L + seconds) * 100 + hundredths;
}

}  // namespace

TEST(RealtimeClock, LineForElapsedMilliseconds) {
    const struct {
        std::uint32_t elapsedMs;
        const char* line;
    } cases[] = {
        {0, "\r 0:00.00"},
        {1500, "\r 0:00.00"},
        {2999, "\r 0:00.00"},
        {3000, "\r 0:00.00"},
        {3000 + 600, "\r 0:00.60"},
        {3000 + 999, "\r 0:01.00"},
        {3000 + 59996, "\r 1:00.00"},
        {3000 + 61250, "\r 1:01.25"},
        {3000 + 65300, "\r 1:05.30"},
        {3000 + 255270, "\r 4:15.27"},
        {3000 + 600000, "\r 10:00.00"},
        // The millisecond scale is the single-precision 0.001, a little above a thousandth, so
        // a time of exactly half a hundredth is rounded up.
        {3000 + 5, "\r 0:00.01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        EXPECT_EQ(RealtimePlayer::clockLine(c.elapsedMs), c.line);
    }
}

TEST(RealtimeClock, NeverRunsBackwardsAndStaysWithinHalfAHundredth) {
    long previous = 0;
    for (std::uint32_t elapsed = 0; elapsed < 3000 + 130000; ++elapsed) {
        const long shown = shownHundredths(RealtimePlayer::clockLine(elapsed));
        ASSERT_GE(shown, previous) << elapsed;
        const double exact = elapsed > 3000 ? (elapsed - 3000) / 10.0 : 0.0;
        ASSERT_LE(std::abs(shown - exact), 0.5 + 1e-3) << elapsed;
        previous = shown;
    }
    EXPECT_EQ(RealtimePlayer::songTime(2999), 0.0);
    EXPECT_NEAR(RealtimePlayer::songTime(3000 + 1234), 1.234, 1e-6);
}

TEST(RealtimeClock, RingHoldsThreeSecondsOfFrames) {
    EXPECT_EQ(RealtimePlayer::ringBytes(44100), 529200);
    EXPECT_EQ(RealtimePlayer::ringBytes(192000), 2304000);  // beyond 32-bit intermediates
}

// Once playing, the render thread waits for a batch to be played before it fills: at every ring
// size a batch, plus a device buffer played while it wakes and one the device holds, still fits,
// so the device never reaches bytes that have not been rewritten. The song's threads all join in
// only once the fill is more than two batches late.
TEST(RealtimeClock, BatchesLeaveTheDeviceRoomAtEveryRingSize) {
    for (const int rate : {44100, 48000, 96000}) {
        for (const int ms : {30, 31, 100, 300, 1000, 3000}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << ms << " ms");
            const int ring = RealtimePlayer::ringBytes(rate, ms);
            const int batch = RealtimePlayer::batchBytes(ring);
            EXPECT_EQ(batch % AudioRing::kFrameBytes, 0);
            EXPECT_GE(batch, RealtimePlayer::kMinimumWriteBytes);
            EXPECT_GE(batch, ring / RealtimePlayer::kBatchesPerRing - AudioRing::kFrameBytes);
            EXPECT_LE(batch + 2 * AudioRing::deviceFrames(ring) * AudioRing::kFrameBytes, ring);
        }
    }
    const struct {
        int distance, batch, threads, expected;
    } cases[] = {{1000, 1000, 2, 1}, {2000, 1000, 2, 1}, {2004, 1000, 2, 2},
                 {2004, 1000, 8, 8}, {9000, 1000, 1, 1}, {132300, 132300, 2, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(RealtimePlayer::renderThreadsFor(c.distance, c.batch, c.threads), c.expected)
            << c.distance << " of " << c.batch;
}

TEST(EscapeKey, LoneEscapeIsToldFromKeySequences) {
    const std::int64_t wait = EscapeDetector::kLoneEscapeMilliseconds;
    const struct {
        const char* name;
        std::string bytes;
        bool escape;
    } cases[] = {
        {"Escape", "\x1b", true},
        {"Up (normal cursor keys)", "\x1b[A", false},
        {"Down (application cursor keys)", "\x1bOB", false},
        {"F1", "\x1bOP", false},
        {"F5", "\x1b[15~", false},
        {"Ctrl+Right", "\x1b[1;5C", false},
        {"F1 on the Linux console", "\x1b[[A", false},
        {"Alt+a",
         "\x1b"
         "a",
         false},
        {"Alt+Up", "\x1b\x1b[A", false},
        {"Up, then Escape", "\x1b[A\x1b", true},
        {"plain keys", "q \r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EscapeDetector detector;
        for (char byte : c.bytes) detector.feed(static_cast<std::uint8_t>(byte), 1000);
        EXPECT_FALSE(detector.loneEscape(1000 + wait - 1));
        EXPECT_EQ(detector.loneEscape(1000 + wait), c.escape);
        EXPECT_FALSE(detector.loneEscape(1000 + 10 * wait));  // reported once
    }
}

TEST(EscapeKey, SequenceSplitAcrossReadsAndEndOfInput) {
    EscapeDetector split;
    split.feed(0x1b, 0);
    EXPECT_FALSE(split.loneEscape(10));
    split.feed('[', 20);
    split.feed('A', 20);
    EXPECT_FALSE(split.loneEscape(500));

    EscapeDetector ended;
    ended.feed(0x1b, 0);
    EXPECT_TRUE(ended.loneEscapeAtEnd());  // no byte can follow any more
    EXPECT_FALSE(ended.loneEscape(500));

    EscapeDetector cut;
    cut.feed(0x1b, 0);
    cut.feed('[', 0);
    EXPECT_FALSE(cut.loneEscapeAtEnd());
}

namespace {

struct Pipe {
    Pipe() {
        int fds[2];
        if (pipe(fds) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeWrite();
        if (read >= 0) close(read);
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    int read = -1, write = -1;
};

// Polls as the clock loop does, every 10 ms, for up to the given time.
bool quitWithin(KeyboardInput& keys, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        if (keys.quitRequested()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return keys.quitRequested();
}

}  // namespace

TEST(KeyboardInputTest, EscapeFromAPipeEndsButOtherKeysDoNot) {
    Pipe input;
    KeyboardInput keys(input.read);
    EXPECT_FALSE(keys.keysRaw());
    input.send("\x1b[A");
    input.send("\x1bOD");
    input.send("x");
    EXPECT_FALSE(quitWithin(keys, 150));
    input.send("\x1b");
    EXPECT_TRUE(quitWithin(keys, 2000));
    EXPECT_TRUE(keys.quitRequested());  // it stays so
}

TEST(KeyboardInputTest, EndOfInputStopsReadingWithoutQuitting) {
    Pipe input;
    KeyboardInput keys(input.read);
    input.send("\x1b[B");
    input.closeWrite();
    EXPECT_FALSE(quitWithin(keys, 100));
}

TEST(KeyboardInputTest, EscapeAsTheLastByteOfTheInputQuitsAtOnce) {
    Pipe input;
    KeyboardInput keys(input.read);
    input.send("\x1b");
    input.closeWrite();
    EXPECT_TRUE(keys.quitRequested());
}

TEST(KeyboardInputTest, StopSignalsQuitAndHandlersAreRestoredAfterwards) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        {
            Pipe input;
            KeyboardInput keys(input.read);
            EXPECT_FALSE(keys.quitRequested());
            std::raise(signal);
            EXPECT_TRUE(keys.quitRequested());
        }
        struct sigaction after {};
        sigaction(signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}
