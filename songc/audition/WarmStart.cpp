#include "songc/audition/WarmStart.h"

#include <vector>

#include "devices/DspContext.h"
#include "engine/Song.h"

namespace {

struct HeldNote {
    int note;
    int velocity;
};

void placeTrack(Track& track, int frame) {
    // The note-ons of each pitch since its last note-off (which releases every voice of the
    // pitch), in order.
    std::vector<HeldNote> held;
    int time = 0;
    int next = 0;
    const int count = static_cast<int>(track.events.size());
    for (; next < count; ++next) {
        const Event& e = track.events[next];
        if (time + e.delta >= frame) break;
        time += e.delta;
        if (e.type == static_cast<int>(EventType::NoteOn)) {
            held.push_back({e.note, e.velocity});
        } else if (e.type == static_cast<int>(EventType::NoteOff)) {
            std::erase_if(held, [&](const HeldNote& h) { return h.note == e.note; });
        }
    }
    // A note that ends at the frame itself is not held across it: its note-off still comes with
    // the first block, and finds nothing to release.
    for (int at = time, e = next; e < count && at + track.events[e].delta == frame; ++e) {
        at += track.events[e].delta;
        if (track.events[e].type == static_cast<int>(EventType::NoteOff))
            std::erase_if(held, [&](const HeldNote& h) { return h.note == track.events[e].note; });
    }
    track.samplePosition = frame;
    track.eventTime = time;
    track.nextEvent = next;
    for (const HeldNote& h : held)
        for (auto& device : track.devices) device->noteOn(h.note, h.velocity, 0);
    for (auto& automation : track.automations) {
        automation->position = frame;
        automation->nextPoint = 0;
        automation->device->setParam(automation->paramIndex, automation->currentValue());
    }
}

}  // namespace

void WarmStart::place(Song& song, std::int64_t frame) {
    const DspContext::Scope scope(song.context);
    for (auto& track : song.tracks) placeTrack(*track, static_cast<int>(frame));
}
