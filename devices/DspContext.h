#pragma once
// Process-wide audio state shared by every device. Written while a song loads; the noise seed
// is advanced only by the one thread that is loading or rendering at the time.

struct DspContext {
    static inline double sampleRate = 44100.0;
    static inline int tempo = 120;
    static inline int noiseSeed = 1;

    // Multiplicative 32-bit generator; results lie in [-254/255, +254/255].
    static double nextNoise() {
        noiseSeed = static_cast<int>(static_cast<unsigned>(noiseSeed) * 22695477u);
        const int r = noiseSeed % 255;
        constexpr float kInverse255 = 0.003921568859368563f;
        return r * static_cast<double>(kInverse255);
    }
};
