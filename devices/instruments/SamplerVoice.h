#pragma once
// A voice of the GSM sampler: copies the owner's recording into the block, one sample per
// frame, and ends in the first frame after the last sample. Note-off does not shorten it.
#include "devices/Voice.h"

class GsmSampler;

class SamplerVoice : public Voice {
public:
    explicit SamplerVoice(GsmSampler* owner);

    void run(double songPosition, float** outputs, int numSamples) override;
    void noteOn(int noteNumber, int velocity, float detuneSemitones, float panPosition) override;

    int playPosition = 0;  // index of the next sample to play
};
