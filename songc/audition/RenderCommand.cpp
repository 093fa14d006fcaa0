/*
 * Renders a range of a song to a mix, to one stem per track or to both, and when watching does so
 * again after each change. renderOnce compiles the song, opens the outputs, checks them against
 * the input files, then passes each block to the clip meter and the encoders, and commits the
 * outputs only at the end. Its failures leave as exceptions, which run turns into messages and
 * either an exit status or another wait. inputs carries the files to watch from one to the other.
 */
#include "songc/audition/RenderCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "engine/Song.h"
#include "engine/SongFormatError.h"
#include "io/KeyboardInput.h"
#include "io/WavWriter.h"
#include "songc/audition/AudioEncoder.h"
#include "songc/audition/ClipMeter.h"
#include "songc/audition/RangeRenderer.h"
#include "songc/audition/SourceWatcher.h"
#include "songc/audition/TrackSelection.h"
#include "songc/audition/WorkProgress.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongInput.h"

namespace {

constexpr int kBlocksPerProgressDrawing = 200;
constexpr int kBlocksPerStopCheck = 20;

// Escape or a stop signal came during a render.
class RenderStopped : public std::runtime_error {
public:
    RenderStopped() : std::runtime_error("stopped; no file written") {}
};
// Also the longest sleep before a quit request is looked for while waiting.
constexpr int kWatchPollMilliseconds = 50;

// A stem's file name: the track's index (so that the files sort in track order) and its name,
// with the characters a file name cannot hold replaced.
std::string stemName(int index, const std::string& track, const std::string& extension) {
    // The index also keeps tracks of the same name apart. Track 3 named Lead/Pad with extension
    // .wav becomes 03-Lead_Pad.wav.
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", index);
    std::string name = number;
    for (char c : track) name += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    return name + extension;
}

}  // namespace

void RenderCommand::renderOnce() {
    Diagnostics diagnostics;
    SongInput input(options.song, diagnostics);
    // Stored before the later checks can throw, so run watches the files of a song that compiled
    // even when, say, its range is refused. When SongInput itself throws, the previous list stays.
    inputs = input.inputFiles;
    for (const Warning& w : diagnostics.warnings()) std::cerr << w.toString() << "\n";

    std::optional<SampleFormat> format;
    if (!options.format.empty()) format = AudioEncoder::parseFormat(options.format);
    const TrackSelection selection(input.data, input.trackNames, options.solo, options.mute);
    const PlayRange range = input.range(options.from, options.to);
    std::optional<std::int64_t> preroll;
    if (!options.exact)
        preroll = PlayRange::parseDuration(options.preroll, "--preroll", input.data.sampleRate);

    const std::unique_ptr<Song> loaded = SongInput::load(input.blob);
    Song& song = *loaded;
    const int trackCount = static_cast<int>(song.tracks.size());
    // The flags are matched by index, so the selection must hold one per track in the song's
    // order.
    for (int t = 0; t < trackCount; ++t) song.tracks[t]->silenced = selection.silenced()[t];

    std::unique_ptr<AudioEncoder> master;
    if (!options.output.empty())
        master =
            std::make_unique<AudioEncoder>(options.output, format, song.sampleRate, range.frames());
    std::vector<std::unique_ptr<AudioEncoder>> stems;
    if (!options.stemsDir.empty()) {
        // The error_code form reports a failure without throwing, and a folder that already exists
        // is no error.
        std::error_code error;
        std::filesystem::create_directories(options.stemsDir, error);
        if (error)
            throw OutputFileError("cannot create the folder \"" + options.stemsDir +
                                  "\": " + error.message());
        // Stems take the mix's extension, so song.flac gives .flac stems; with no mix, or "-" as
        // its name, they get .wav.
        const std::string extension =
            options.output.empty() || options.output == "-"
                ? ".wav"
                : std::filesystem::path(options.output).extension().string();
        for (int t = 0; t < trackCount; ++t)
            stems.push_back(
                std::make_unique<AudioEncoder>((std::filesystem::path(options.stemsDir) /
                                                stemName(t, input.trackNames[t], extension))
                                                   .string(),
                                               format, song.sampleRate, range.frames()));
    }

    // No output may replace a file the song is made of.
    for (const std::string& file : input.inputFiles) {
        if (master) master->output().refuseInput(file);
        for (const auto& stem : stems) stem->output().refuseInput(file);
    }

    // Keys are read from here on: a stop signal before left the files' own clean-up in charge,
    // and a second one during the render still reaches it.
    KeyboardInput keys;
    RangeRenderer renderer(song, range, preroll);
    {
        // The enclosing scope ends the pre-roll's progress before the bar of the render is drawn.
        WorkProgress prerollProgress(renderer.prerollDescription(),
                                     [&] { return keys.quitRequested(); });
        if (!renderer.preroll([&](std::int64_t done, std::int64_t total) {
                return prerollProgress.update(done, total);
            }))
            throw RenderStopped();
    }
    const bool progress = isatty(STDERR_FILENO) != 0;
    ClipMeter clips;
    // One whole block long, because the stems read it at the same offset as a track's buffer.
    const std::vector<float> silence(RangeRenderer::kBlockFrames);
    // Starting at zero makes the first pass check for a stop and draw the bar at once.
    int countdown = 0, stopCountdown = 0;
    while (!renderer.done()) {
        if (--stopCountdown <= 0) {
            if (keys.quitRequested()) {
                // Ends the line the bar is drawn on, so the message starts on a fresh one.
                if (progress) std::fputs("\n", stderr);
                throw RenderStopped();
            }
            stopCountdown = kBlocksPerStopCheck;
        }
        if (progress && --countdown <= 0) {
            std::fputs(WavWriter::progressBar(renderer.produced(), range.frames()).c_str(), stderr);
            countdown = kBlocksPerProgressDrawing;
        }
        // Puts new contents in the tracks' buffers, so each block must be written out before the
        // next call.
        renderer.next();
        const int offset = renderer.offset(), count = renderer.count();
        const Track& out = *song.tracks.back();
        // next has already added this block to produced, so count is taken off again: with a range
        // from 1000 and a first block of 24 frames, produced is 24 and the block starts at 1000.
        clips.add(out.buffers[0] + offset, out.buffers[1] + offset, count,
                  range.from + renderer.produced() - count);
        if (master) master->write(out.buffers[0] + offset, out.buffers[1] + offset, count);
        for (int t = 0; t < static_cast<int>(stems.size()); ++t) {
            // A silenced track's stem is silent, as what receives it hears it.
            const Track& track = *song.tracks[t];
            const bool silent = track.silenced;
            stems[t]->write((silent ? silence.data() : track.buffers[0]) + offset,
                            (silent ? silence.data() : track.buffers[1]) + offset, count);
        }
    }
    // The loop draws only now and then and may end between two drawings, so the full bar is drawn
    // here.
    if (progress)
        std::fputs((WavWriter::progressBar(range.frames(), range.frames()) + "\n").c_str(), stderr);
    // The mix goes in place last: when a stem cannot (its folder was removed meanwhile), no
    // output of the render appears but the stems already renamed.
    for (auto& stem : stems) stem->commit();
    if (master) master->commit();
    const std::string clipped = clips.report(song.sampleRate);
    if (!clipped.empty()) std::cerr << clipped << "\n";
}

int RenderCommand::run() {
    std::unique_ptr<SourceWatcher> watcher;
    try {
        if (options.watch) watcher = std::make_unique<SourceWatcher>();
    } catch (const std::exception& e) {
        std::cerr << "songc: " << e.what() << "\n";
        return 1;
    }
    for (;;) {
        bool ok = false;
        try {
            renderOnce();
            ok = true;
        } catch (const RenderStopped& e) {
            // A stop during a render ends the command with 1 even when watching, whereas one
            // during the wait below returns 0.
            std::cerr << "songc: " << e.what() << "\n";
            return 1;
        } catch (const SourceError& e) {
            std::cerr << e.what() << "\n";
        } catch (const std::bad_alloc&) {
            std::cerr << "songc: out of memory\n";
        } catch (const std::exception& e) {
            std::cerr << "songc: " << e.what() << "\n";
        }
        if (!watcher) return ok ? 0 : 1;
        // A source that does not compile keeps the files of its last good version watched.
        if (inputs.empty()) inputs = {options.song};
        // The list is given anew on each pass, since a changed song may be made of other files.
        watcher->watch(inputs);
        std::cerr << (ok ? "songc: rendered; " : "songc: ") << "watching " << inputs.size()
                  << (inputs.size() == 1 ? " file" : " files")
                  << " for changes (Escape or Ctrl-C to stop)\n";
        // Lives only for the wait: it is destroyed before the next pass, in which renderOnce makes
        // its own.
        KeyboardInput keys;
        while (!watcher->changed()) {
            if (keys.quitRequested()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPollMilliseconds));
        }
    }
}
