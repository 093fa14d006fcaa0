#pragma once
// A track event at its absolute frame, as the readers of notes produce it; the track turns the
// frames into deltas.
#include <cstdint>

#include "engine/Event.h"

struct TimedEvent {
    std::int64_t frame = 0;
    int type = static_cast<int>(EventType::NoteOn);
    int note = 0;
    int velocity = 0;
};
