// Entry point: "-w [path]" exports the song to a WAV file; any other command line plays it.
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "devices/SimdLevel.h"
#include "engine/Song.h"
#include "engine/SongFormatError.h"
#include "engine/WorkerPool.h"
#include "io/AudioRing.h"
#include "io/KeyboardInput.h"
#include "io/OutputFile.h"
#include "io/RealtimePlayer.h"
#include "io/WavWriter.h"
#include "song/SongBlob.h"

namespace {

// Errors are not handled here: whatever the constructor throws travels through exportWav to the
// handlers in main.
std::unique_ptr<Song> loadSong() {
    return std::make_unique<Song>(songBlob, static_cast<std::size_t>(songBlobSize));
}

// Returns the process exit code: 1 when writing fails, 0 otherwise, even if the non-finite warning
// is printed. The song is declared before the writer that refers to it, so it is destroyed after
// it.
int exportWav(const char* path) {
    std::unique_ptr<Song> song = loadSong();
    std::printf("WAV writer activated.\n");
    std::printf("Rendering...\n");
    // Rendering can take long, and stdout is usually buffered in full when it goes to a pipe, so
    // the messages are pushed out first.
    std::fflush(stdout);
    WavWriter writer(*song);
    try {
        writer.write(path);
    } catch (const WavWriteError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "\nsongsynth: %s\n", e.what());
        return 1;
    }
    std::printf("\n\nWAV file written to \"%s\". Enjoy.\n", path);
    // The count is read only after write has returned, when rendering can no longer add to it.
    if (song->nonFiniteSamples > 0)
        std::fprintf(
            stderr,
            "songsynth: warning: %lld samples were not finite numbers (written as 0 or clamped)\n",
            song->nonFiniteSamples);
    return 0;
}

// Audio output errors end here with a hint to use the export; other exceptions go on to main.
int playRealtime() {
    KeyboardInput keys;
    try {
        RealtimePlayer player(songBlob, static_cast<std::size_t>(songBlobSize));
        std::printf("Player activated. Press ESC to quit.\n");
        std::fflush(stdout);
        player.play(keys);
        player.stop();
        // The render result and the underrun count are read after stop, so they describe the
        // finished playback.
        if (player.renderFailed()) {
            std::fprintf(stderr, "songsynth: playback stopped: %s\n",
                         player.failureReason().c_str());
            return 1;
        }
        // Bytes divided by bytes per second: if a frame took 4 bytes at 44100 Hz, 176400 lost
        // bytes would be 1.00 s.
        const double lostSeconds = static_cast<double>(player.underrunBytes()) /
                                   (AudioRing::kFrameBytes * player.song->sampleRate);
        if (lostSeconds > 0.0)
            std::fprintf(stderr,
                         "songsynth: warning: %.2f s of sound dropped out: rendering fell a whole "
                         "ring behind the audio device\n",
                         lostSeconds);
    } catch (const AudioOutputError& e) {
        std::fprintf(stderr,
                     "songsynth: no sound: %s; use -w [path] to write the song to a WAV file "
                     "instead\n",
                     e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    OutputFile::openStandardStreams();
    std::fesetround(FE_TONEAREST);
    if (!simdLevelError().empty()) {
        std::fprintf(stderr, "songsynth: %s\n", simdLevelError().c_str());
        return 1;
    }
    std::string threadsError;
    // Called for its error text alone; the returned count is dropped. A bad setting thus ends the
    // program before a song is loaded.
    WorkerPool::configuredThreads(&threadsError);
    if (!threadsError.empty()) {
        std::fprintf(stderr, "songsynth: %s\n", threadsError.c_str());
        return 1;
    }
    try {
        // The argc test must come first, as argv[1] is null when no argument is given.
        if (argc >= 2 && std::strcmp(argv[1], "-w") == 0)
            return exportWav(argc >= 3 ? argv[2] : "out.wav");
        return playRealtime();
    } catch (const SongFormatError& e) {
        std::fprintf(stderr, "songsynth: cannot load the song: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "songsynth: out of memory\n");
        return 1;
    }
}
