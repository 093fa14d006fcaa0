#include "io/AudioRing.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// When SDL probes ALSA on a machine without a sound card, ALSA writes a dozen lines to stderr
// before SDL reports the failure. SDL loads the same shared library, so the handler set here is
// the one it uses; SDL's own error text still says what failed.
void silenceAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    static const bool done = [] {
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (alsa == nullptr) return true;
        auto setHandler =
            reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
        if (setHandler != nullptr) setHandler(ignoreAlsaMessage);
        return true;  // the library stays loaded so the handler stays in place
    }();
    (void)done;
}

}  // namespace

int AudioRing::deviceFrames(int ringBytes) {
    int frames = kDeviceFrames;
    while (frames > kMinimumDeviceFrames && 4 * frames * kFrameBytes > ringBytes) frames /= 2;
    return frames;
}

AudioRing::AudioRing(int sampleRate, int ringBytes) : ringBytes(ringBytes) {
    if (ringBytes <= 0 || ringBytes % kFrameBytes != 0)
        throw AudioOutputError("cannot create an audio ring of " + std::to_string(ringBytes) +
                               " bytes");
    samples.reset(new (std::nothrow) std::int16_t[ringBytes / 2]());
    if (!samples)
        throw AudioOutputError("cannot create the audio ring: " + std::to_string(ringBytes) +
                               " bytes of memory are not available");
    readable.store(static_cast<std::uint64_t>(ringBytes), std::memory_order_relaxed);

    silenceAlsa();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw AudioOutputError(std::string("cannot start SDL's audio subsystem: ") +
                               SDL_GetError());

    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(deviceFrames(ringBytes));
    wanted.callback = callback;
    wanted.userdata = this;
    // No format changes allowed: SDL converts to whatever the device needs.
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        const std::string reason = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        throw AudioOutputError("cannot open an audio device (" + reason + ")");
    }
    SDL_PauseAudioDevice(device, 0);
}

AudioRing::~AudioRing() {
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int AudioRing::playPosition() {
    positionRead = played.load(std::memory_order_acquire);
    return static_cast<int>(positionRead % static_cast<std::uint64_t>(ringBytes));
}

AudioRing::Range AudioRing::lock(int offset, int bytes) {
    const auto size = static_cast<std::uint64_t>(ringBytes);
    // Anything but bytes the device has already played could be read while it is written.
    if (offset < 0 || offset >= ringBytes || bytes <= 0 || bytes >= ringBytes ||
        static_cast<std::uint64_t>(bytes) > positionRead ||
        (static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(bytes)) % size !=
            positionRead % size)
        return {};
    Range range;
    range.first = samples.get() + offset / 2;
    range.firstBytes = std::min(bytes, ringBytes - offset);
    if (range.firstBytes < bytes) {
        range.second = samples.get();
        range.secondBytes = bytes - range.firstBytes;
    }
    lockedEnd = positionRead;
    return range;
}

void AudioRing::unlock(const Range& range) {
    if (range.firstBytes == 0) return;
    // The rewritten bytes were last played just before positionRead; they sound one lap later.
    readable.store(lockedEnd + static_cast<std::uint64_t>(ringBytes), std::memory_order_release);
}

void AudioRing::callback(void* self, Uint8* stream, int length) {
    static_cast<AudioRing*>(self)->fill(stream, length);
}

void AudioRing::fill(Uint8* stream, int length) {
    const std::uint64_t start = played.load(std::memory_order_relaxed);
    const std::uint64_t limit = readable.load(std::memory_order_acquire);
    const int fresh =
        limit > start ? static_cast<int>(std::min<std::uint64_t>(length, limit - start)) : 0;
    const auto* ring = reinterpret_cast<const Uint8*>(samples.get());
    int offset = static_cast<int>(start % static_cast<std::uint64_t>(ringBytes));
    for (int done = 0; done < fresh;) {
        const int part = std::min(fresh - done, ringBytes - offset);
        std::memcpy(stream + done, ring + offset, static_cast<std::size_t>(part));
        done += part;
        offset = 0;
    }
    if (fresh < length) {
        std::memset(stream + fresh, 0, static_cast<std::size_t>(length - fresh));
        underrun.fetch_add(static_cast<std::uint64_t>(length - fresh), std::memory_order_relaxed);
    }
    played.store(start + static_cast<std::uint64_t>(length), std::memory_order_release);
}
