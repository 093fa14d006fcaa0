#pragma once
// Abstract base of the instruments' voices. A voice plays one note (unison plays one note on
// several voices), adds its output into the block and ends itself by clearing active.
class Envelope;
class SynthDevice;

class Voice {
public:
    explicit Voice(SynthDevice* owner) : owner(owner) {}
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;
    virtual ~Voice() = default;

    // Adds numSamples frames into outputs[0] (left) and outputs[1] (right); never overwrites.
    virtual void run(double songPosition, float** outputs, int numSamples) = 0;
    virtual void noteOn(int noteNumber, int /*velocity*/, float detuneSemitones,
                        float panPosition) {
        note = noteNumber;
        detune = detuneSemitones;
        pan = panPosition;
        active = true;
    }
    virtual void noteOff() {}

    bool active = false;
    int note = 0;
    float detune = 0.0f;        // semitones
    float pan = 0.5f;           // 0 = left ... 1 = right
    double vibratoPhase = 0.0;  // radians; runs on from note to note
    SynthDevice* owner = nullptr;
    // The envelope whose end ends the voice, for instruments that foresee their noise draws
    // (null: the voice is not foreseen).
    const Envelope* ending = nullptr;
};
