#pragma once
// The order of a block's work across the render threads, settled once when a song loads: plain
// data, the same for every block. A track's level is one above the highest level of the earlier
// tracks it receives from, so the tracks of one level are independent and levels run one after
// another. The tracks that draw from the shared noise source in order (those given noise
// devices: the scheduler gives none when it can foresee every draw) run on thread 0, in track
// order: the sequence of draws is then the one of a plain track-by-track render.
// The other tracks of a level are taken a few at a time by whichever thread is free.
#include <cstddef>
#include <memory>
#include <vector>

class Track;

class RenderPlan {
public:
    // Tracks a thread takes at once from a level's common pile: enough for their effects to fill
    // vector lanes together, few enough that the threads finish a level at about the same time.
    static constexpr std::size_t kTracksPerTake = 4;

    // What the plan needs to know of a track.
    struct TrackFacts {
        std::vector<int> sources;  // the tracks it receives from, in any order
        double cost = 0.0;         // of a frame of its chain, in the kinds' units
        // The head of its chain that runs in noise order: up to the last device that can draw
        // in this song (0: the track never draws).
        int noiseDevices = 0;
    };

    struct Level {
        // Thread 0's, in track order: the tracks that can draw noise.
        std::vector<int> noiseTracks;
        // The other tracks, each take in track order, the costliest takes first.
        std::vector<std::vector<int>> takes;
    };

    RenderPlan() = default;
    explicit RenderPlan(const std::vector<TrackFacts>& tracks);

    // The facts of a loaded song's tracks, from their receives and their devices' kinds.
    static std::vector<TrackFacts> factsOf(const std::vector<std::unique_ptr<Track>>& tracks);

    std::vector<Level> levels;
    std::vector<int> noiseDevices;  // per track, as in its facts
};
