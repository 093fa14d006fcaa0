/*
 * Adds the owner's decoded recording equally into both channels, from the first sample after each
 * noteOn() until the samples run out, when run() clears active.
 */
#include "devices/instruments/SamplerVoice.h"

#include "devices/instruments/GsmSampler.h"

SamplerVoice::SamplerVoice(GsmSampler* owner) : Voice(owner) {}

void SamplerVoice::noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) {
    playPosition = 0;
    Voice::noteOn(noteNumber, velocity, detuneSemitones, panPosition);
}

void SamplerVoice::run(double /*songPosition*/, float** outputs, int numSamples) {
    const auto& sampler = static_cast<const GsmSampler&>(*owner);
    const float* samples = sampler.samples.data();
    const int sampleCount = sampler.sampleCount;
    float* left = outputs[0];
    float* right = outputs[1];
    int position = playPosition;
    for (int i = 0; i < numSamples; ++i) {
        // Tested before reading, so an empty recording ends at once. If the last sample falls on
        // the last frame of a run, the voice stays active and ends in the next run without adding
        // anything.
        if (position >= sampleCount) {
            active = false;
            break;
        }
        const double s = samples[position];
        left[i] = static_cast<float>(left[i] + s);
        right[i] = static_cast<float>(right[i] + s);
        ++position;
    }
    playPosition = position;
}
