#pragma once
// Real-time playback: a render thread keeps a looping ring of the audio output (three seconds
// for the player) filled behind its play position, while the main thread shows the song time
// being heard, which is one ring behind what has been rendered. Once playing, the thread renders
// a quarter of the ring at a time, the song always in pieces of kRenderPieceValues values, and
// sleeps in between, on one render thread of the song unless it has fallen behind.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devices/DeviceFactory.h"
#include "engine/Song.h"
#include "io/SampleSource.h"

class KeyboardInput;

// The priority the render thread obtained.
enum class RenderPriority { Normal, Nice, RealTime };

class RealtimePlayer {
public:
    static constexpr int kRingMilliseconds = 3000;
    static constexpr int kMinimumWriteBytes = 1000;
    static constexpr int kRenderPollMilliseconds = 3;
    static constexpr int kRenderPieceValues = 100;
    static constexpr int kBatchesPerRing = 4;
    static constexpr int kClockPeriodMilliseconds = 10;
    static constexpr int kClockDelayMilliseconds = 3000;

    // Loads the song from its blob (SongFormatError), then starts the render thread, which opens
    // the audio output and starts the ring; AudioOutputError when that fails.
    RealtimePlayer(const std::uint8_t* blob, std::size_t size, DeviceCreator create = nullptr);
    // Plays source (which must outlive the player, or be replaced before it goes) at sampleRate
    // for length seconds (infinity: until Escape) through a ring of ringMilliseconds; song stays
    // null.
    RealtimePlayer(SampleSource& source, int sampleRate, double length,
                   int ringMilliseconds = kRingMilliseconds);
    RealtimePlayer(const RealtimePlayer&) = delete;
    RealtimePlayer& operator=(const RealtimePlayer&) = delete;
    // Stops the render thread, then the song is destroyed.
    ~RealtimePlayer();

    // Sets playing, then shows the clock on standard output until Escape or a stop signal, or
    // until the song's length has been heard; ends the clock line.
    void play(KeyboardInput& keys);
    // The same, calling poll on the main thread at every clock period.
    void play(KeyboardInput& keys, const std::function<void()>& poll);

    // Plays from next from the next fill on, under the lock; the previous source may then go.
    // The clock starts again from clockStart seconds (plus the ring's latency).
    void replaceSource(SampleSource& next, double clockStart = 0.0);
    // The time the clock shows when the first sample is heard (0 at first).
    void setClockStart(double seconds) { clockStart.store(seconds, std::memory_order_relaxed); }

    // The ring's size for a sample rate: milliseconds (three seconds by default) of 4-byte
    // frames.
    static int ringBytes(int sampleRate, int milliseconds = kRingMilliseconds);
    // Song time heard elapsedMs after playing was set: the ring's length (delayMs) behind, never
    // below 0.
    static double songTime(std::uint32_t elapsedMs, int delayMs = kClockDelayMilliseconds);
    // The clock line for that moment, "\r m:ss.hh" from one count of hundredths rounded to
    // nearest even.
    static std::string clockLine(std::uint32_t elapsedMs, int delayMs = kClockDelayMilliseconds);

    RenderPriority renderPriority() const { return priority; }
    // Bytes the device played as silence because the ring had not been rewritten in time;
    // known once the render thread has stopped.
    std::uint64_t underrunBytes() const { return underruns; }

    // The bytes the render thread waits for before it fills the ring once playing: a quarter of
    // the ring (frames), at least kMinimumWriteBytes.
    static int batchBytes(int ringBytes);
    // The song's render threads for a fill of distance bytes: one while the fill is not larger
    // than two batches, else all of them.
    static int renderThreadsFor(int distance, int batch, int threads);

    // Ends the render thread and waits for it; the audio output is closed then.
    void stop();

    // Whether rendering failed (memory ran out): play returns then, and once the render thread
    // has stopped, failureReason() tells why.
    bool renderFailed() const { return failed.load(std::memory_order_acquire); }
    const std::string& failureReason() const { return failure; }

    std::unique_ptr<Song> song;
    std::mutex lock;
    bool playing = false;  // guarded by lock

private:
    // Sets playing.
    void start();
    static void renderThread(RealtimePlayer* player);
    // Fills valueCount values: silence before playing is set, else the source, or the song in
    // pieces of kRenderPieceValues (the part of a piece beyond the range waits in pending), so
    // that where the ring's regions end does not change what the song renders.
    void fillBuffer(std::int16_t* values, int valueCount);
    void renderSong(std::int16_t* values, int valueCount);
    // Under lock: wakes the render thread from its sleep to fill what has been played, now.
    void wake();

    void startThread();

    SampleSource* source = nullptr;  // guarded by lock; null: the song's own samples
    int rate = 0;
    int ringMs = kRingMilliseconds;
    double playLength = 0.0;
    std::atomic<bool> clockRestart{false};
    std::atomic<double> clockStart{0.0};
    std::atomic<bool> stopRequested{false};
    std::condition_variable wakeUp;  // with lock
    unsigned wakes = 0;              // guarded by lock: counts start() and replaceSource()
    std::int16_t pending[kRenderPieceValues] = {};
    int pendingAt = kRenderPieceValues;  // values of pending not played yet start here
    std::atomic<bool> failed{false};
    std::string failure;       // written by the render thread before failed is set
    std::promise<void> ready;  // the render thread's output is open, or why not
    RenderPriority priority = RenderPriority::Normal;
    std::uint64_t underruns = 0;
    std::thread thread;
};
