#pragma once

enum class EventType : int { NoteOn = 0, NoteOff = 1 };

// One note event of a track; the byte fields of the record are widened without sign.
struct Event {
    int delta =
        0;  // frames since the previous event of the track (since the song's start for the first)
    int type = 0;  // EventType value; other values are kept and ignored at dispatch
    int note = 0;
    int velocity = 0;
};
