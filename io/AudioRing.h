#pragma once
// A looping ring of 16-bit stereo frames played by the system's audio output through SDL2.
// The device plays the ring from offset 0 and wraps at its end forever; the owner reads the play
// position and rewrites the bytes the device has just played, so that they sound one lap later.
//
// The device's callback and the writer share the ring without a lock: the callback publishes how
// far it has played (release) and the writer acquires that before it rewrites bytes behind it;
// closing a range publishes the written bytes (release), and the callback reads no byte that has
// not been published since it was last played. When the writer falls a whole lap behind, the
// device plays silence for the bytes it has not rewritten yet, and counts them.
#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

// The audio output cannot be opened, or the ring cannot be created.
class AudioOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioRing {
public:
    static constexpr int kFrameBytes = 4;
    // Frames per device callback: the play position moves in steps of this size, and the
    // device keeps this much (46 ms at 44100 Hz) in hand against a late callback. A ring shorter
    // than four such steps takes the largest power of two that fits four times (256 at least).
    static constexpr int kDeviceFrames = 2048;
    static constexpr int kMinimumDeviceFrames = 256;
    static int deviceFrames(int ringBytes);

    // A writable range: the second part is used when the range wraps past the ring's end.
    struct Range {
        std::int16_t* first = nullptr;
        int firstBytes = 0;
        std::int16_t* second = nullptr;
        int secondBytes = 0;
    };

    // Opens the default output (or the one SDL_AUDIODRIVER selects) for sampleRate frames per
    // second, creates a silent ring of ringBytes (a multiple of 4) and starts looping playback.
    // Throws AudioOutputError.
    AudioRing(int sampleRate, int ringBytes);
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;
    // Stops playback and closes the output.
    ~AudioRing();

    int size() const { return ringBytes; }

    // The byte offset the device will play next, a multiple of 4 in 0..size() - 1.
    int playPosition();
    // Opens bytes bytes from offset for writing. The range must end at the play position last
    // read and start where the previous range ended (offset 0 at first), so that it holds just
    // the bytes played since the previous write. A range that does not end at that position, or
    // is not shorter than the ring, comes back empty.
    Range lock(int offset, int bytes);
    // Publishes a range opened by lock; its bytes sound when the play position next reaches them.
    void unlock(const Range& range);

    // Bytes the device has played as silence because they had not been rewritten in time.
    std::uint64_t underrunBytes() const { return underrun.load(std::memory_order_relaxed); }

private:
    static void callback(void* self, Uint8* stream, int length);
    void fill(Uint8* stream, int length);

    int ringBytes;
    std::unique_ptr<std::int16_t[]> samples;
    SDL_AudioDeviceID device = 0;

    // Counts of bytes since playback started; a ring offset is a count modulo ringBytes.
    std::atomic<std::uint64_t> played{0};  // consumed by the device
    // The device may read up to this count: every byte below it was written after its previous
    // play (the initial lap is the ring's silent content).
    std::atomic<std::uint64_t> readable{0};
    std::atomic<std::uint64_t> underrun{0};

    // Writer side only.
    std::uint64_t positionRead = 0;  // the count behind the last playPosition()
    std::uint64_t lockedEnd = 0;     // the count at which the open range ends
};
