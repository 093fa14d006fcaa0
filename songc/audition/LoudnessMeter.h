#pragma once
// The sample peak and the integrated loudness of a stereo signal, as broadcast loudness meters
// give it: K-weighted (a high shelf near 1.7 kHz and a high-pass near 38 Hz), mean square over
// blocks of 400 ms every 100 ms, blocks below -70 LUFS left out, then blocks more than 10 LU
// below the mean of the rest left out.
#include <cstdint>
#include <vector>

class LoudnessMeter {
public:
    explicit LoudnessMeter(int sampleRate);

    // count frames of the two channels, in full-scale units (1.0 is full scale).
    void add(const float* left, const float* right, int count);

    // LUFS; -infinity for a signal too quiet (or too short) to measure.
    double integratedLoudness() const;
    // The largest magnitude, in dBFS (-infinity for silence).
    double samplePeak() const;

private:
    struct Biquad {
        double b0, b1, b2, a1, a2;
        double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
        double run(int channel, double x);
    };

    Biquad shelf{}, highPass{};
    int step;              // frames per 100 ms
    double stepSum = 0.0;  // weighted squares of the current 100 ms, both channels
    int stepFrames = 0;
    std::vector<double> steps;  // the mean squares of each whole 100 ms
    double peak = 0.0;
};
