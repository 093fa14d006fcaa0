#pragma once
// One slot of an instrument's event queue: a note event waiting for its frame.

enum class VoiceEventType : int { None = 0, NoteOn = 1, NoteOff = 2 };

struct VoiceEvent {
    VoiceEventType type = VoiceEventType::None;
    int delta = 0;  // frames from the start of the current block until the event fires
    int note = 0;
    int velocity = 0;  // NoteOn only
};
