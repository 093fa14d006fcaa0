#pragma once
// Puts a freshly loaded song at a frame without rendering what comes before it: every track's
// position, its next note event and its automations' positions are where a render from the
// start would have them, the automated parameters take their values there, and the notes held
// across that frame (switched on before it and not yet off) are switched on again at it. What
// depends on the sound that came before (tails of reverbs and delays, envelopes, filter and
// compressor states, the noise source's draws) starts from rest instead.
#include <cstdint>

class Song;

class WarmStart {
public:
    // frame: at or after the song's start, before its events run out or not.
    static void place(Song& song, std::int64_t frame);
};
