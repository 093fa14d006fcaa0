#pragma once
// `songc play`: plays a song, or a range of it, in real time through the player's audio output
// (with a short ring of its own), Escape handling and clock. With loop the range repeats. With
// watch a change of the source or of one of its samples compiles it again and plays the new
// version on from the position being heard (a loop keeps its range), or from the range's start
// with watch=restart; a version that does not compile leaves the last good one playing. The
// rendering before a range can be stopped by Escape or a stop signal, and shows its progress.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "songc/audition/PlayRange.h"
#include "songc/audition/RenderOptions.h"

class KeyboardInput;
class SongStream;

class PlayCommand {
public:
    explicit PlayCommand(RenderOptions options) : options(std::move(options)) {}

    // The exit status: 0, or 1 after one line on stderr saying what failed.
    int run();

private:
    // Compiles the song and keeps what its streams are made from (with the pre-roll of a saved
    // version when restart); throws.
    void compile(bool restart);
    // A stream of the compiled song over range, prerolled (PlayStopped when a stop came first).
    std::unique_ptr<SongStream> stream(PlayRange part, bool loop, KeyboardInput& keys);
    // Where the playing stream has got: the song frame it renders next (what the ring holds
    // still sounds first), or the range's start once it has ended.
    std::int64_t playPosition(const SongStream& playing) const;

    RenderOptions options;
    std::vector<std::string> inputs;  // the files of the last song that compiled
    std::vector<std::uint8_t> blob;
    std::vector<bool> silenced;
    PlayRange range;
    std::optional<std::int64_t> preroll;  // none: an exact start
    int sampleRate = 0;
};
