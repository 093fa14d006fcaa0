#pragma once
// Converts song positions to frames. A position in beats is exact (a Rational); its frame is
// beats * 60 * sampleRate / tempo rounded once to the nearest integer, halves to even. Events
// are placed at these absolute frames and only then turned into deltas, so rounding never
// accumulates along a track.
#include <cstdint>

#include "songc/format/Rational.h"

class SongClock {
public:
    SongClock(int tempo, int sampleRate) : tempo(tempo), sampleRate(sampleRate) {}

    std::int64_t frameAtBeat(Rational beats) const {
        return divideRoundEven(static_cast<__int128>(beats.num) * 60 * sampleRate,
                               static_cast<__int128>(beats.den) * tempo);
    }
    std::int64_t frameAtSecond(Rational seconds) const {
        return divideRoundEven(static_cast<__int128>(seconds.num) * sampleRate, seconds.den);
    }
    // The song length field (seconds, float64) for a length in beats.
    double secondsAtBeat(Rational beats) const {
        return static_cast<double>(static_cast<__int128>(beats.num) * 60) /
               static_cast<double>(static_cast<__int128>(beats.den) * tempo);
    }
    // The exact beat position of a frame.
    Rational beatAtFrame(std::int64_t frame) const {
        return Rational(frame * tempo, static_cast<std::int64_t>(60) * sampleRate);
    }

    int tempo;
    int sampleRate;
};
