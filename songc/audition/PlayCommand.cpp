/*
 * Compiles a song, plays a stream made from it and, when watching, swaps in a new stream after
 * each change that compiles. compile fills the members that stream and playPosition read, so it
 * has to run first. An error before playback ends the command with status 1, while a failed
 * recompilation during playback is only reported. The streams belong to run, which hands the
 * player references to them.
 */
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
#include "songc/audition/WorkProgress.h"
#include "songc/source/SongInput.h"

namespace {

// Escape or a stop signal came while a stream was being prepared.
struct PlayStopped {};

// One line on stderr for a failure, on a line of its own beside the clock.
void report(const std::exception& e, bool clockShown) {
    if (clockShown) std::cerr << "\n";
    // A SourceError is printed as it stands, without the program's prefix.
    if (dynamic_cast<const SourceError*>(&e) != nullptr)
        std::cerr << e.what() << "\n";
    else
        std::cerr << "songc: " << e.what() << "\n";
}

}  // namespace

void PlayCommand::compile(bool restart) {
    Diagnostics diagnostics;
    SongInput input(options.song, diagnostics);
    for (const Warning& w : diagnostics.warnings()) std::cerr << w.toString() << "\n";
    const TrackSelection selection(input.data, input.trackNames, options.solo, options.mute);
    const PlayRange parsed = input.range(options.from, options.to);
    // Zero means that no version has compiled yet. Later ones must match, because the player keeps
    // the rate it was opened with.
    if (sampleRate != 0 && input.data.sampleRate != sampleRate)
        throw std::runtime_error("the sample rate changed from " + std::to_string(sampleRate) +
                                 " to " + std::to_string(input.data.sampleRate) +
                                 " Hz; start songc play again to hear it");
    std::optional<std::int64_t> warm;
    if (!options.exact)
        warm = PlayRange::parseDuration(restart ? options.restartPreroll : options.preroll,
                                        "--preroll", input.data.sampleRate);
    // The members change only after the parsing and checks above have passed, so a version refused
    // there leaves the earlier one's values in use.
    inputs = input.inputFiles;
    sampleRate = input.data.sampleRate;
    range = parsed;
    preroll = warm;
    silenced = selection.silenced();
    blob = std::move(input.blob);
}

std::unique_ptr<SongStream> PlayCommand::stream(PlayRange part, bool loop, KeyboardInput& keys) {
    auto made = std::make_unique<SongStream>(blob, silenced, part, loop, preroll);
    WorkProgress progress(made->prerollDescription(), [&] { return keys.quitRequested(); });
    if (!made->preroll(
            [&](std::int64_t done, std::int64_t total) { return progress.update(done, total); }))
        throw PlayStopped();
    return made;
}

std::int64_t PlayCommand::playPosition(const SongStream& playing) const {
    const std::int64_t at = playing.position();
    // The end is exclusive: for a range of 1000 to 5000, position 5000 counts as ended and gives
    // 1000.
    return at >= range.from && at < range.to ? at : range.from;
}

int PlayCommand::run() {
    KeyboardInput keys;
    std::unique_ptr<SourceWatcher> watcher;
    // Declared outside the try block that holds the player, so the streams outlive it.
    std::unique_ptr<SongStream> current, following;
    try {
        if (options.watch) watcher = std::make_unique<SourceWatcher>();
        compile(false);
        current = stream(range, options.loop, keys);
    } catch (const PlayStopped&) {
        return 0;
    } catch (const std::bad_alloc&) {
        std::cerr << "songc: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        report(e, false);
        return 1;
    }
    // Looping or watching has no end known beforehand; otherwise 441000 frames at 44100 Hz give 10
    // seconds.
    const double length = options.loop || options.watch
                              ? std::numeric_limits<double>::infinity()
                              : static_cast<double>(range.frames()) / sampleRate;
    try {
        RealtimePlayer player(*current, sampleRate, length, options.latencyMs);
        player.setClockStart(static_cast<double>(range.from) / sampleRate);
        std::printf("Player activated. Press ESC to quit.\n");
        std::fflush(stdout);
        if (watcher) watcher->watch(inputs);
        bool stopped = false;
        player.play(keys, [&] {
            if (stopped || !watcher || !watcher->changed()) return;
            try {
                // Read before compile(true), which overwrites the range that playPosition compares
                // with.
                const std::int64_t playing =
                    options.watchRestart ? range.from : playPosition(*current);
                compile(true);
                // The new version's range may differ: the position stays where it falls in it.
                const std::int64_t at =
                    playing >= range.from && playing < range.to ? playing : range.from;
                // Looping over the part alone would repeat only the tail. With a range of 0 to
                // 400000 entered at 150000, this stream plays 150000 to 400000 once, and the one
                // made below repeats the whole range.
                const bool partLap = options.loop && at != range.from;
                std::unique_ptr<SongStream> next =
                    stream({at, range.to}, options.loop && !partLap, keys);
                player.replaceSource(*next, static_cast<double>(at) / sampleRate);
                // The old streams move into locals that are freed when the try block ends, after
                // the player has been given its new source.
                std::unique_ptr<SongStream> old = std::move(current),
                                            oldFollowing = std::move(following);
                current = std::move(next);
                std::cerr << "\nsongc: " << options.song << " changed; playing it again\n";
                // A loop entered partway goes on with whole laps of the range.
                if (partLap) {
                    // Prepared after the switch, so the new version does not wait for a second
                    // pre-roll before it takes over.
                    following = stream(range, true, keys);
                    current->continueWith(*following);
                }
            } catch (const PlayStopped&) {
                // Later calls return at once, so no further change is compiled.
                stopped = true;
            } catch (const std::exception& e) {
                report(e, true);
                std::cerr << "songc: the last good version plays on\n";
            }
            // Reached on success and failure alike; after a failed compilation, inputs still names
            // the last good version's files.
            watcher->watch(inputs);
        });
        player.stop();
        // Only the streams held at the end are reported; the counts of replaced ones went with
        // them.
        for (const SongStream* s : {current.get(), following.get()}) {
            const std::string clipped = s != nullptr ? s->clips().report(sampleRate) : "";
            if (!clipped.empty()) std::cerr << clipped << "\n";
        }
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
