/*
 * Turns queued note events into voice starts and releases, and mixes the sounding voices into the
 * output block. Notes arriving through noteOn and noteOff only fill slots; they reach the voices
 * when run or beginSinglePiece dispatches them, and startNote and releaseNote then act on the
 * pool. countDraws plays the same events on private copies of the voice state, so it has to be
 * called before the block it foresees, and its piece and voice logic has to match that of run,
 * startNote and releaseNote. foreseenFrames and aheadInStep carry the agreement between the two
 * sides from block to block.
 */
#include "devices/SynthDevice.h"

#include <algorithm>

#include "devices/DspContext.h"
#include "devices/ParamRows.h"

SynthDevice::SynthDevice(std::span<const ParamInfo> params) : Device(params) {}

SynthDevice::~SynthDevice() = default;

// Takes the lowest free slot, so a slot freed by a fired event is reused before higher ones.
// Events due on the same frame fire in slot order, which after such reuse can differ from the
// order they were queued in.
void SynthDevice::queue(VoiceEventType type, int note, int velocity, int deltaSamples) {
    for (int i = 0; i < kQueueSize; ++i) {
        VoiceEvent& slot = events[i];
        if (slot.type != VoiceEventType::None) continue;
        eventsEnd = std::max(eventsEnd, i + 1);
        slot.type = type;
        // A negative delta could never count down to 0; it fires at the next piece instead.
        slot.delta = deltaSamples < 0 ? 0 : deltaSamples;
        slot.note = note;
        // A note-off leaves the slot's old velocity in place; dispatch reads it for note-ons only.
        if (type == VoiceEventType::NoteOn) slot.velocity = velocity;
        return;
    }
    // Queue full: the event is dropped.
}

void SynthDevice::noteOn(int note, int velocity, int deltaSamples) {
    queue(VoiceEventType::NoteOn, note, velocity, deltaSamples);
}

void SynthDevice::noteOff(int note, int deltaSamples) {
    queue(VoiceEventType::NoteOff, note, 0, deltaSamples);
}

// Voices are asked to release rather than cut off, so they may go on sounding. That is why
// voicesEnd keeps its value while the queue is emptied at once.
void SynthDevice::allNotesOff() {
    for (int v = 0; v < voicesEnd; ++v)
        if (voices[v] && voices[v]->active) voices[v]->noteOff();
    for (int i = 0; i < eventsEnd; ++i) events[i].type = VoiceEventType::None;
    eventsEnd = 0;
    aheadInStep = false;
}

void SynthDevice::run(double songPosition, float** /*inputs*/, float** outputs, int numSamples) {
    // The copies made by countDraws match the voices after this block only if it was counted with
    // this very length. The count is then used up, so a second block of equal length does not pass
    // as foreseen.
    aheadInStep = foreseenFrames == numSamples;
    foreseenFrames = -1;
    // Voices add to what is already in the buffers, so these must be cleared before the first
    // piece.
    clearOutputs(outputs, numSamples);
    float* pair[2] = {outputs[0], outputs[1]};
    double position = songPosition;
    int remaining = numSamples;
    while (remaining > 0) {
        // Slots are not sorted by time, so the whole queue is scanned: due events fire and the
        // smallest remaining delta sets the piece length. With 256 frames and events at 0 and 100,
        // the pieces are 100 and 156 frames long.
        int length = remaining;
        for (int i = 0; i < eventsEnd; ++i) {
            VoiceEvent& slot = events[i];
            if (slot.type == VoiceEventType::None) continue;
            if (slot.delta == 0) {
                dispatch(slot);
                slot.type = VoiceEventType::None;
            } else if (slot.delta < length) {
                length = slot.delta;
            }
        }
        while (eventsEnd > 0 && events[eventsEnd - 1].type == VoiceEventType::None) --eventsEnd;
        runVoices(position, pair[0], pair[1], length);
        // No piece is longer than the smallest pending delta, so deltas reach 0 exactly and never
        // go below it. What remains carries into the next block: a delta of 300 is 44 after a
        // 256-frame block.
        for (int i = 0; i < eventsEnd; ++i)
            if (events[i].type != VoiceEventType::None) events[i].delta -= length;
        pair[0] += length;
        pair[1] += length;
        remaining -= length;
        position += length / DspContext::current().sampleRate;
    }
}

bool SynthDevice::beginSinglePiece(float** outputs, int numSamples) {
    if (numSamples <= 0) return false;
    // This check comes before any change of state, so that after a false result the caller can
    // still hand the untouched block to run. An event at exactly numSamples is no obstacle: its
    // delta becomes 0 below and it fires first in the next block.
    for (int i = 0; i < eventsEnd; ++i) {
        const VoiceEvent& slot = events[i];
        if (slot.type != VoiceEventType::None && slot.delta != 0 && slot.delta < numSamples)
            return false;
    }
    aheadInStep = foreseenFrames == numSamples;
    foreseenFrames = -1;
    clearOutputs(outputs, numSamples);
    for (int i = 0; i < eventsEnd; ++i) {
        VoiceEvent& slot = events[i];
        if (slot.type != VoiceEventType::None && slot.delta == 0) {
            dispatch(slot);
            slot.type = VoiceEventType::None;
        }
    }
    while (eventsEnd > 0 && events[eventsEnd - 1].type == VoiceEventType::None) --eventsEnd;
    // The deltas move past the block before the caller has run the voices, so after a true result
    // the caller must render all numSamples frames.
    for (int i = 0; i < eventsEnd; ++i)
        if (events[i].type != VoiceEventType::None) events[i].delta -= numSamples;
    return true;
}

void SynthDevice::runVoices(double songPosition, float* left, float* right, int length) {
    float* pair[2] = {left, right};
    for (int v = 0; v < voicesEnd; ++v)
        if (voices[v] && voices[v]->active) voices[v]->run(songPosition, pair, length);
}

void SynthDevice::dispatch(const VoiceEvent& event) {
    switch (event.type) {
        case VoiceEventType::NoteOn:
            startNote(event.note, event.velocity);
            break;
        case VoiceEventType::NoteOff:
            releaseNote(event.note);
            break;
        default:
            break;
    }
}

// Unison: the first free voice gets t = 1 (full detune, pan = panSpread), the last t = 0.
// Active voices are never stolen; with too few free voices the note sounds with fewer.
void SynthDevice::startNote(int note, int velocity) {
    // k counts down to give each voice its place in the spread. With three voices, detune 0.2 and
    // panSpread 1, t is 1, 0.5 and 0, giving detunes 0.2, 0.1 and 0 and pans 1, 0.5 and 0. A
    // single voice has t = 0, so it is not detuned and its pan is 1 - panSpread.
    const int n = voiceCount;
    int k = n;
    for (int v = 0; v < kPoolSize; ++v) {
        if (k == 0) break;
        const std::unique_ptr<Voice>& voice = voices[v];
        if (!voice || voice->active) continue;
        --k;
        // Raised before the voice starts, because the loops that run and release voices stop at
        // voicesEnd.
        voicesEnd = std::max(voicesEnd, v + 1);
        const double t = n > 1 ? static_cast<double>(k) / (n - 1) : static_cast<double>(k);
        const double voiceDetune = t * detune;
        const double voicePan = 0.5 + (2.0 * panSpread - 1.0) * (t - 0.5);
        voice->noteOn(note, velocity, static_cast<float>(voiceDetune),
                      static_cast<float>(voicePan));
    }
}

// Reaches every voice of the note: unison voices, earlier notes of the same pitch and voices
// already in their release alike.
void SynthDevice::releaseNote(int note) {
    for (int v = 0; v < voicesEnd; ++v)
        if (voices[v] && voices[v]->active && voices[v]->note == note) voices[v]->noteOff();
}

// Follows run: events fire at the start of the piece that begins on their frame, in slot order,
// and the pieces end at the next event's frame.
std::uint64_t SynthDevice::countDraws(int frames, int drawsPerNote, bool drawsPerFrame,
                                      const Envelope& started) {
    if (!aheadInStep) {
        aheadEnd = 0;
        for (int v = 0; v < kPoolSize; ++v) {
            const Voice* voice = voices[v].get();
            aheadActive[v] = voice != nullptr && voice->active;
            if (voice == nullptr) continue;
            if (aheadActive[v]) aheadEnd = v + 1;
            aheadNote[v] = voice->note;
            aheadEnding[v] = voice->ending != nullptr ? *voice->ending : Envelope{};
        }
    }
    // Until run catches up, the copies are ahead of the voices.
    aheadInStep = false;
    // Remembered so that the next run can tell whether it is the block counted here. Counting
    // again before that run starts afresh from the real voices instead of advancing the copies
    // twice.
    foreseenFrames = frames;
    std::uint64_t draws = 0;
    for (int at = 0; at < frames;) {
        // Deltas stay relative to the block start here, as the queue is only read; they are
        // compared with at instead of being counted down. Events at or beyond frames are left out,
        // as run leaves them for a later block.
        int next = frames;
        for (int i = 0; i < eventsEnd; ++i) {
            const VoiceEvent& slot = events[i];
            if (slot.type == VoiceEventType::None) continue;
            if (slot.delta == at) {
                if (slot.type == VoiceEventType::NoteOn)
                    draws += static_cast<std::uint64_t>(drawsPerNote) *
                             static_cast<std::uint64_t>(startAhead(slot.note, started));
                else if (slot.type == VoiceEventType::NoteOff)
                    releaseAhead(slot.note);
            } else if (slot.delta > at && slot.delta < next) {
                next = slot.delta;
            }
        }
        const int length = next - at;
        for (int v = 0; v < aheadEnd; ++v) {
            if (!aheadActive[v]) continue;
            int sounding = length;
            Envelope& ending = aheadEnding[v];
            if (ending.state == EnvelopeState::Release || ending.state == EnvelopeState::Finished)
                for (int i = 0; i < length; ++i) {
                    ending.advance();
                    if (ending.state == EnvelopeState::Finished) {
                        aheadActive[v] = false;
                        // The frame on which the envelope finishes still counts: ending on the
                        // tenth advance gives 10 sounding frames.
                        sounding = i + 1;
                        break;
                    }
                }
            if (drawsPerFrame) draws += static_cast<std::uint64_t>(sounding);
        }
        at = next;
    }
    return draws;
}

// As startNote: returns the voices the note starts.
int SynthDevice::startAhead(int note, const Envelope& started) {
    // Must pick the same pool indices as startNote, since each copy stands for the voice at its
    // own index. With voiceCount 4 and two free voices it returns 2, and only those two add to the
    // draws.
    int k = voiceCount;
    int count = 0;
    for (int v = 0; v < kPoolSize; ++v) {
        if (k == 0) break;
        if (!voices[v] || aheadActive[v]) continue;
        --k;
        ++count;
        aheadEnd = std::max(aheadEnd, v + 1);
        aheadActive[v] = true;
        aheadNote[v] = note;
        aheadEnding[v] = started;
    }
    return count;
}

// Releases by the same match as releaseNote, including copies already in their release.
void SynthDevice::releaseAhead(int note) {
    for (int v = 0; v < aheadEnd; ++v)
        if (aheadActive[v] && aheadNote[v] == note) aheadEnding[v].noteOff();
}

// The table is built once, on the first call. withSharedParams copies its rows by position, so
// their order here decides which parameter index each setting gets.
const std::array<ParamInfo, SynthDevice::kSharedParamCount>& SynthDevice::sharedParams() {
    // These settings are already stored in semitones, so the conversions change only the type.
    // pitchOffset needs its own pair: a stored 0.5 is 12 semitones.
    const auto semitones = [](float x) { return static_cast<double>(x); };
    const auto semitonesNormalised = [](double semitones) { return static_cast<float>(semitones); };
    static const std::array<ParamInfo, kSharedParamCount> table = {{
        ParamRows::physical<&SynthDevice::voiceCount, &ParamScale::voiceCount,
                            &ParamScale::voiceCountParam>("voiceCount", "voices", 1),
        ParamRows::plain<&SynthDevice::detune>("detune", "semitones", 0.0f, semitones,
                                               semitonesNormalised),
        ParamRows::plain<&SynthDevice::panSpread>("panSpread", 0.5f),
        ParamRows::physical<&SynthDevice::vibratoFrequency, &ParamScale::vibratoFrequency,
                            &ParamScale::vibratoFrequencyParam>("vibratoFrequency", "rad/s",
                                                                ParamScale::vibratoFrequency(0.0f)),
        ParamRows::plain<&SynthDevice::vibratoAmount>("vibratoAmount", "semitones", 0.0f, semitones,
                                                      semitonesNormalised),
        // Stored as a fraction of 24 semitones; the physical form is the transposition itself.
        ParamRows::plain<&SynthDevice::pitchOffset>(
            "pitchOffset", "semitones", 0.0f,
            [](float x) { return static_cast<double>(x) * kPitchOffsetSemitones; },
            [](double semitones) { return static_cast<float>(semitones / kPitchOffsetSemitones); }),
    }};
    return table;
}
