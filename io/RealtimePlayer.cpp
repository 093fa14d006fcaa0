/*
 * Plays a song or sample source in real time: a render thread fills a ring buffer just behind its
 * play position while the thread that called play() prints a clock and watches for the user's
 * stop. Construction returns once the ring is open or has failed to open. The render thread holds
 * the lock except while it waits, so changes to playing or the source fall between fills and wake
 * it through a counter. A rendering error ends that thread and, through the failed flag, the clock
 * loop.
 */
#include "io/RealtimePlayer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>

#include "io/AudioRing.h"
#include "io/KeyboardInput.h"

namespace {

constexpr float kSecondsPerMillisecond = 0.001f;
constexpr float kHundredthsPerSecond = 100.0f;
constexpr int kRenderNiceValue = -10;
// How long a render thread of a fill polls before it sleeps: playback counts processor time
// more than the latency of a wake-up.
constexpr std::chrono::microseconds kRealtimePollTime{10};

// Where the system grants it: real-time scheduling at its lowest level (above every normal
// thread), else a lower nice value; otherwise the thread stays as it is.
RenderPriority raisePriority() {
    sched_param realTime{};
    realTime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0)
        return RenderPriority::RealTime;
    // On Linux a thread id given here changes the nice value of that thread alone, so the clock
    // thread keeps its own.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRenderNiceValue) == 0)
        return RenderPriority::Nice;
    return RenderPriority::Normal;
}

// A millisecond counter that wraps like a 32-bit tick count.
std::uint32_t tickMilliseconds() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

RealtimePlayer::RealtimePlayer(const std::uint8_t* blob, std::size_t size, DeviceCreator create)
    : song(std::make_unique<Song>(blob, size, create)) {
    // The render thread reads the rate as soon as it runs, so it is set before the thread starts.
    rate = song->sampleRate;
    playLength = song->length;
    startThread();
}

// Only the address of the source is kept: it must outlive the playback or its replacement.
RealtimePlayer::RealtimePlayer(SampleSource& source, int sampleRate, double length,
                               int ringMilliseconds)
    : source(&source), rate(sampleRate), ringMs(ringMilliseconds), playLength(length) {
    startThread();
}

void RealtimePlayer::startThread() {
    std::future<void> opened = ready.get_future();
    try {
        thread = std::thread(renderThread, this);
    } catch (const std::system_error&) {
        return;  // no render thread: the clock still runs, without sound
    }
    try {
        // Blocks until the render thread has made its ring, and rethrows here what went wrong
        // there.
        opened.get();
    } catch (...) {
        // The constructor is about to fail, so no destructor will call stop(); destroying a thread
        // still joinable would terminate the process.
        thread.join();
        throw;
    }
}

RealtimePlayer::~RealtimePlayer() { stop(); }

void RealtimePlayer::stop() {
    if (!thread.joinable()) return;
    stopRequested.store(true, std::memory_order_release);
    {
        // The flag is set without the lock. Taking it here means the render thread is either
        // already waiting, and gets the notification, or has yet to test the flag; otherwise the
        // notification could fall between its test and its sleep.
        std::lock_guard<std::mutex> guard(lock);
        wakeUp.notify_one();
    }
    thread.join();
}

int RealtimePlayer::ringBytes(int sampleRate, int milliseconds) {
    // Widened before multiplying: at 44100 Hz with 4-byte frames the product passes 32 bits beyond
    // about 12 seconds, though the result after the division still fits.
    return static_cast<int>(static_cast<std::int64_t>(sampleRate) * AudioRing::kFrameBytes *
                            milliseconds / 1000);
}

int RealtimePlayer::batchBytes(int ringBytes) {
    // Rounds down to whole frames: a ring of 1000 bytes in 3 batches of 4-byte frames gives 83
    // frames, 332 bytes.
    const int frames = ringBytes / kBatchesPerRing / AudioRing::kFrameBytes;
    return std::max(kMinimumWriteBytes, frames * AudioRing::kFrameBytes);
}

int RealtimePlayer::renderThreadsFor(int distance, int batch, int threads) {
    // A usual fill is about one batch and takes one thread; more than two batches to fill means
    // playback has fallen behind, and all threads help.
    return distance > 2 * batch ? threads : 1;
}

void RealtimePlayer::renderThread(RealtimePlayer* player) {
    std::unique_ptr<AudioRing> ring;
    try {
        ring = std::make_unique<AudioRing>(player->rate, ringBytes(player->rate, player->ringMs));
    } catch (...) {
        player->ready.set_exception(std::current_exception());
        return;
    }
    player->priority = raisePriority();
    player->ready.set_value();

    const int batch = batchBytes(ring->size());
    const double bytesPerMillisecond =
        static_cast<double>(player->rate) * AudioRing::kFrameBytes / 1000.0;
    const int threads = player->song ? player->song->threadCount() : 1;
    int lastPosition = 0;
    bool urgent = false;  // playing was set or the source replaced since the last fill
    unsigned wakesSeen = 0;
    std::unique_lock<std::mutex> guard(player->lock);
    while (!player->stopRequested.load(std::memory_order_acquire)) {
        if (player->wakes != wakesSeen) {
            wakesSeen = player->wakes;
            urgent = true;
        }
        // Before playing, and right after a change, the ring is rewritten just behind the play
        // position, so that the song starts one ring after playing was set.
        const bool batched = player->playing && !urgent;
        const int position = ring->playPosition();
        // The distance wraps with the ring: in 1000 bytes, from 900 to 100 is -800, so 200. A full
        // lap between two looks cannot be told from none.
        int distance = position - lastPosition;
        if (distance < 0) distance += ring->size();
        if (distance >= (batched ? batch : kMinimumWriteBytes)) {
            if (player->song) {
                player->song->scheduler->setPollTime(kRealtimePollTime);
                player->song->scheduler->setActiveThreads(
                    renderThreadsFor(distance, batch, threads));
            }
            const AudioRing::Range range = ring->lock(lastPosition, distance);
            // A delay line resized by an automation may find no memory: playback ends with a
            // message instead of the exception ending the process.
            try {
                player->fillBuffer(range.first, range.firstBytes / 2);
                if (range.secondBytes != 0) player->fillBuffer(range.second, range.secondBytes / 2);
            } catch (const std::bad_alloc&) {
                player->failure = "out of memory while rendering";
            } catch (const std::exception& e) {
                player->failure = e.what();
            }
            if (!player->failure.empty()) {
                // The fill broke off part way, so both parts are silenced before the ring gets
                // them back. The message is complete before failed is released, so whoever sees
                // the flag may read it.
                std::fill_n(range.first, range.firstBytes / 2, std::int16_t{0});
                std::fill_n(range.second, range.secondBytes / 2, std::int16_t{0});
                ring->unlock(range);
                player->failed.store(true, std::memory_order_release);
                break;
            }
            ring->unlock(range);
            // This is the position read before rendering; what was played meanwhile counts towards
            // the next fill.
            lastPosition = position;
            distance = 0;
            if (player->playing) urgent = false;
        }
        // Once playing, sleep until about a batch has been played.
        int sleepMs = kRenderPollMilliseconds;
        // At 192 bytes per millisecond, a batch of 9600 with 1920 already played leaves 7680
        // bytes, a sleep of 40 ms.
        if (player->playing && !urgent)
            sleepMs = std::max(sleepMs, static_cast<int>((batch - distance) / bytesPerMillisecond));
        player->wakeUp.wait_for(guard, std::chrono::milliseconds(sleepMs), [&] {
            return player->stopRequested.load(std::memory_order_acquire) ||
                   player->wakes != wakesSeen;
        });
    }
    guard.unlock();
    // Stored as the thread's last act, outside the lock; it can be relied on after stop() has
    // joined the thread.
    player->underruns = ring->underrunBytes();
}

void RealtimePlayer::fillBuffer(std::int16_t* values, int valueCount) {
    if (!playing) {
        std::fill_n(values, std::max(valueCount, 0), std::int16_t{0});
        return;
    }
    // A source takes precedence, so replaceSource() also takes over from a song.
    if (source != nullptr) {
        source->fill(values, valueCount);
        return;
    }
    renderSong(values, valueCount);
}

// The song is rendered in fixed blocks, and what a range cannot take stays in pending for the next
// call; pendingAt equal to the block size means nothing is left. With blocks of 1000, a range of
// 2500 gets two blocks directly and 500 values of a third; the next call begins with the other
// 500.
void RealtimePlayer::renderSong(std::int16_t* values, int valueCount) {
    constexpr int kBlockValues = kRenderPieceValues;
    int done = 0;
    while (done < valueCount) {
        if (pendingAt == kBlockValues) {
            // A large range on a slow machine takes long: a stop does not wait for all of it.
            if (stopRequested.load(std::memory_order_relaxed)) {
                std::fill_n(values + done, valueCount - done, std::int16_t{0});
                return;
            }
            if (valueCount - done >= kBlockValues) {
                song->renderSamples(values + done, kBlockValues);
                done += kBlockValues;
                continue;
            }
            song->renderSamples(pending, kBlockValues);
            pendingAt = 0;
        }
        const int count = std::min(kBlockValues - pendingAt, valueCount - done);
        std::copy_n(pending + pendingAt, count, values + done);
        pendingAt += count;
        done += count;
    }
}

// The caller must hold the lock, which guards the counter.
void RealtimePlayer::wake() {
    ++wakes;
    wakeUp.notify_one();
}

void RealtimePlayer::start() {
    std::lock_guard<std::mutex> guard(lock);
    playing = true;
    wake();
}

void RealtimePlayer::play(KeyboardInput& keys) { play(keys, {}); }

void RealtimePlayer::replaceSource(SampleSource& next, double clockStartSeconds) {
    {
        // Waits for a fill in progress; afterwards the old source is no longer used.
        std::lock_guard<std::mutex> guard(lock);
        source = &next;
        wake();
    }
    setClockStart(clockStartSeconds);
    clockRestart.store(true, std::memory_order_relaxed);
}

void RealtimePlayer::play(KeyboardInput& keys, const std::function<void()>& poll) {
    start();
    std::uint32_t startTick = tickMilliseconds();
    while (!keys.quitRequested() && !failed.load(std::memory_order_acquire)) {
        // Runs before the restart flag is tested, so a source replaced by poll restarts the clock
        // in the same round.
        if (poll) poll();
        if (clockRestart.exchange(false, std::memory_order_relaxed)) startTick = tickMilliseconds();
        // Unsigned subtraction survives the wrap of the counter: from 4294967290 to 10 is 16 ms.
        const std::uint32_t elapsed = tickMilliseconds() - startTick;
        if (songTime(elapsed, ringMs) >= playLength) break;
        // A clock that starts later stands at its start until the first sample is heard.
        const auto shift = static_cast<std::uint32_t>(
            std::lrint(clockStart.load(std::memory_order_relaxed) * 1000.0));
        // With a 100 ms ring and a start at 5 s, 30 ms elapsed becomes 5100 and shows 5.00; 1100
        // becomes 6100 and shows 6.00.
        const std::uint32_t shown =
            shift == 0 ? elapsed : std::max(elapsed, static_cast<std::uint32_t>(ringMs)) + shift;
        std::fputs(clockLine(shown, ringMs).c_str(), stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(kClockPeriodMilliseconds));
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

double RealtimePlayer::songTime(std::uint32_t elapsedMs, int delayMs) {
    // What is heard lags by the ring's length, so that delay is taken off; until it has passed,
    // the time stays 0.
    const double t =
        (static_cast<double>(elapsedMs) - delayMs) * static_cast<double>(kSecondsPerMillisecond);
    return t > 0.0 ? t : 0.0;
}

std::string RealtimePlayer::clockLine(std::uint32_t elapsedMs, int delayMs) {
    // Rounded before it is split, so that 59.996 s shows as 1:00.00, not 0:60.00.
    const long hundredths =
        std::lrint(static_cast<double>(kHundredthsPerSecond) * songTime(elapsedMs, delayMs));
    const long seconds = hundredths / 100;
    char line[48];
    std::snprintf(line, sizeof line, "\r %.1i:%.2i.%.2i", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60), static_cast<int>(hundredths % 100));
    return line;
}
