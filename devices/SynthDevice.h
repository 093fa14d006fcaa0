#pragma once
// Common base of the instruments: a fixed pool of 256 voices and a 256-slot event queue. Each
// block is cut at the queued events so that notes start and end on their exact frame. Also
// holds the six settings every synthesizer shares (unison, vibrato, pitch offset).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "devices/Device.h"
#include "devices/ParamInfo.h"
#include "devices/ParamScale.h"
#include "devices/Voice.h"
#include "devices/VoiceEvent.h"
#include "devices/dsp/Envelope.h"

class SynthDevice : public Device {
public:
    static constexpr int kPoolSize = 256;
    static constexpr int kQueueSize = 256;
    static constexpr int kSharedParamCount = 6;
    static constexpr float kPitchOffsetSemitones = 24.0f;

    // The shared settings in parameter order (instruments expose them as consecutive indices).
    enum class SharedParam : int {
        VoiceCount = 0,
        Detune = 1,
        PanSpread = 2,
        VibratoFrequency = 3,
        VibratoAmount = 4,
        PitchOffset = 5,
    };

    // The six shared rows of a parameter table, in SharedParam order.
    static const std::array<ParamInfo, kSharedParamCount>& sharedParams();

    // A parameter table with the shared rows written over indices first .. first + 5.
    template <std::size_t N>
    static std::array<ParamInfo, N> withSharedParams(std::array<ParamInfo, N> table,
                                                     std::size_t first);

    // params is the kind's parameter table; it must outlive the device.
    explicit SynthDevice(std::span<const ParamInfo> params);
    ~SynthDevice() override;

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override;
    void allNotesOff() override;
    void noteOn(int note, int velocity, int deltaSamples) override;
    void noteOff(int note, int deltaSamples) override;

    int voiceCount = 1;
    float detune = 0.0f;     // semitones
    float panSpread = 0.5f;  // 0.5 puts every unison voice in the centre
    double vibratoFrequency = ParamScale::vibratoFrequency(0.0f);  // radians per second
    float vibratoAmount = 0.0f;                                    // semitones
    float pitchOffset = 0.0f;                                      // units of 24 semitones
    // Filled with kPoolSize voices by the instrument's constructor; never resized.
    std::array<std::unique_ptr<Voice>, kPoolSize> voices;
    std::array<VoiceEvent, kQueueSize> events{};

    // Voices are started only by the queued note-ons, first free voice first, so no voice at or
    // beyond startedVoices has ever been active, and no slot at or beyond queuedEvents holds an
    // event: the per-piece scans stop there. Both only grow until allNotesOff, except that
    // queuedEvents shrinks when its last slots fire.
    int startedVoices() const { return voicesEnd; }
    int queuedEvents() const { return eventsEnd; }

protected:
    // For instruments that run the voices of several devices together: when no queued event
    // falls inside the block after its first frame, does what run() does around its voices
    // (the block's first events start and end notes, the outputs are cleared) and returns true;
    // the caller then runs the voices over the whole block as one piece. Otherwise does nothing
    // and returns false.
    bool beginSinglePiece(float** outputs, int numSamples);
    // The active voices, in pool order, as the instrument's voice type; returns their number.
    template <typename V>
    int activeVoices(std::array<V*, kPoolSize>& active) const {
        int count = 0;
        for (int v = 0; v < voicesEnd; ++v)
            if (voices[v] && voices[v]->active) active[count++] = static_cast<V*>(voices[v].get());
        return count;
    }
    // For a batch runner: when the block is one piece (beginSinglePiece) and its active voices
    // fit lanes, lists them into active and returns their number, for the caller to run. Else
    // runs the block itself, whole or as that one piece, and returns 0, as when no voice sounds.
    template <typename V>
    int joinBatch(float** outputs, int frames, int lanes, std::array<V*, kPoolSize>& active) {
        if (!beginSinglePiece(outputs, frames)) {
            run(0.0, outputs, outputs, frames);
            return 0;
        }
        const int count = activeVoices(active);
        if (count <= lanes) return count;
        runVoices(0.0, outputs[0], outputs[1], frames);
        return 0;
    }
    // Runs the active voices over one piece of length frames (no event inside it), adding into
    // left and right. Voices are taken in pool order; instruments may run several side by side
    // as long as every output sample and every noise value comes out in that order.
    virtual void runVoices(double songPosition, float* left, float* right, int length);

    // How many values of the shared noise source the next run over frames frames draws:
    // drawsPerNote for every voice a note starts and, with drawsPerFrame, one for every frame a
    // voice sounds. Known from the queued events and the voices' ending envelopes alone (started:
    // one as a note starts it), followed on copies kept here, so the run itself is unchanged.
    // Between blocks the copies stay in step with the voices, and are taken afresh only after a
    // run that was not foreseen.
    std::uint64_t countDraws(int frames, int drawsPerNote, bool drawsPerFrame,
                             const Envelope& started);

private:
    int voicesEnd = 0;
    int eventsEnd = 0;

    void queue(VoiceEventType type, int note, int velocity, int deltaSamples);
    void dispatch(const VoiceEvent& event);
    void startNote(int note, int velocity);
    void releaseNote(int note);
    int startAhead(int note, const Envelope& started);
    void releaseAhead(int note);

    // The voices as countDraws follows them. An ending envelope that is not releasing is not
    // advanced: before a release it can never end, and a release starts from position 0
    // whatever came before.
    std::array<bool, kPoolSize> aheadActive{};
    std::array<int, kPoolSize> aheadNote{};
    std::array<Envelope, kPoolSize> aheadEnding{};
    bool aheadInStep = false;  // the copies match the voices
    int aheadEnd = 0;          // no copy at or beyond it is active
    int foreseenFrames = -1;   // the frames of the last count not yet run
};

template <std::size_t N>
std::array<ParamInfo, N> SynthDevice::withSharedParams(std::array<ParamInfo, N> table,
                                                       std::size_t first) {
    const auto& shared = sharedParams();
    for (std::size_t i = 0; i < shared.size(); ++i) table[first + i] = shared[i];
    return table;
}
