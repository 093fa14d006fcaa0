#include "songc/audition/PlayCommand.h"

#include <cstdio>
#include <iostream>
#include <limits>

#include "engine/SongFormatError.h"
#include "io/AudioRing.h"
#include "io/KeyboardInput.h"
#include "io/RealtimePlayer.h"
#include "songc/audition/SongStream.h"
#include "songc/audition/SourceWatcher.h"
#include "songc/audition/TrackSelection.h"
#include "songc/source/SongInput.h"

std::unique_ptr<SongStream> PlayCommand::prepare() {
    Diagnostics diagnostics;
    SongInput input(options.song, diagnostics);
    for (const Warning& w : diagnostics.warnings()) std::cerr << w.toString() << "\n";
    inputs = input.inputFiles;
    const TrackSelection selection(input.data, input.trackNames, options.solo, options.mute);
    const PlayRange range = input.range(options.from, options.to);
    if (sampleRate != 0 && input.data.sampleRate != sampleRate)
        throw std::runtime_error("the sample rate changed from " + std::to_string(sampleRate) +
                                 " to " + std::to_string(input.data.sampleRate) +
                                 " Hz; start songc play again to hear it");
    sampleRate = input.data.sampleRate;
    seconds = static_cast<double>(range.frames()) / sampleRate;
    return std::make_unique<SongStream>(std::move(input.blob), selection.silenced(), range,
                                        options.loop);
}

namespace {
// One line on stderr for a failure, on a line of its own beside the clock.
void report(const std::exception& e, bool clockShown) {
    if (clockShown) std::cerr << "\n";
    if (dynamic_cast<const SourceError*>(&e) != nullptr)
        std::cerr << e.what() << "\n";
    else
        std::cerr << "songc: " << e.what() << "\n";
}
}  // namespace

int PlayCommand::run() {
    KeyboardInput keys;
    std::unique_ptr<SourceWatcher> watcher;
    std::unique_ptr<SongStream> stream;
    try {
        if (options.watch) watcher = std::make_unique<SourceWatcher>();
        stream = prepare();
    } catch (const std::bad_alloc&) {
        std::cerr << "songc: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        report(e, false);
        return 1;
    }
    const double length =
        options.loop || options.watch ? std::numeric_limits<double>::infinity() : seconds;
    try {
        RealtimePlayer player(*stream, sampleRate, length);
        std::printf("Player activated. Press ESC to quit.\n");
        std::fflush(stdout);
        if (watcher) watcher->watch(inputs);
        player.play(keys, [&] {
            if (!watcher || !watcher->changed()) return;
            try {
                std::unique_ptr<SongStream> next = prepare();
                player.replaceSource(*next);
                stream = std::move(next);
                std::cerr << "\nsongc: " << options.song << " changed; playing it again\n";
            } catch (const std::exception& e) {
                report(e, true);
                std::cerr << "songc: the last good version plays on\n";
            }
            watcher->watch(inputs);
        });
        player.stop();
        const double lostSeconds =
            static_cast<double>(player.underrunBytes()) / (AudioRing::kFrameBytes * sampleRate);
        if (lostSeconds > 0.0)
            std::fprintf(stderr,
                         "songc: warning: %.2f s of sound dropped out: rendering fell a whole "
                         "ring behind the audio device\n",
                         lostSeconds);
    } catch (const AudioOutputError& e) {
        std::fprintf(stderr, "songc: no sound: %s; use songc render to write a file instead\n",
                     e.what());
        return 1;
    }
    return 0;
}
