#pragma once
// The order of a block's work across the render threads, settled once when a song loads: plain
// data, the same for every block. A track's level is one above the highest level of the earlier
// tracks it receives from, so the tracks of one level are independent and levels run one after
// another. The tracks that draw from the shared noise source in order (those given noise
// devices: the scheduler gives none when it can foresee every draw) run on thread 0, in track
// order: the sequence of draws is then the one of a plain track-by-track render.
// The other tracks of a level are taken a few at a time by whichever thread is free; a take
// gathers tracks whose chains hold effects of the same kinds, so that they run side by side in
// full lanes. Which effects run together is settled here too.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

class Track;
struct DeviceKind;

class RenderPlan {
public:
    // The tracks of a take, for a level of the given number of tracks run on the given number of
    // threads: one take holds them all on one thread, so that their effects fill vector lanes
    // together; with more threads, two takes per thread, so that whichever thread is free takes
    // the next and the threads finish a level at about the same time.
    static std::size_t tracksPerTake(std::size_t tracks, int threads);

    // What the plan needs to know of a track.
    struct TrackFacts {
        std::vector<int> sources;  // the tracks it receives from, in any order
        double cost = 0.0;         // of a frame of its chain, in the kinds' units
        // The head of its chain that runs in noise order: up to the last device that can draw
        // in this song (0: the track never draws).
        int noiseDevices = 0;
        // Per device of its chain: its kind when devices of the kind gain from running side by
        // side (they have lane code), else null. Empty: the chain has no such device.
        std::vector<const DeviceKind*> lanes;
    };

    // Devices of one kind that run side by side, one from each of at least two tracks: each
    // track's first device after the ones it has run (its noise head, earlier batches, and the
    // devices that run alone before this one).
    struct Batch {
        const DeviceKind* kind = nullptr;
        std::vector<int> tracks;   // in the order of the tracks given
        std::vector<int> devices;  // per track: the index of its device in its chain
    };

    struct Level {
        // Thread 0's, in track order: the tracks that can draw noise.
        std::vector<int> noiseTracks;
        // The other tracks, each take in track order, the costliest takes first.
        std::vector<std::vector<int>> takes;
        // The batches of the noise tracks' chains after their heads, in running order; and of
        // each take's.
        std::vector<Batch> noiseBatches;
        std::vector<std::vector<Batch>> takeBatches;
    };

    RenderPlan() = default;
    // The plan for rendering on the given number of threads.
    explicit RenderPlan(const std::vector<TrackFacts>& tracks, int threads = 1);

    // The facts of a loaded song's tracks, from their receives and their devices' kinds.
    static std::vector<TrackFacts> factsOf(const std::vector<std::unique_ptr<Track>>& tracks);

    // Whether devices of the kind gain from running side by side: it has lane code for more than
    // one device.
    static bool runsInLanes(const DeviceKind& kind);
    // The batches of the given tracks' chains, past their noise heads: each round, the kind that
    // most of the tracks wait at (the costliest of equals) runs for all of them at once; a kind
    // only one track waits at runs alone.
    static std::vector<Batch> batchesOf(const std::vector<TrackFacts>& facts,
                                        const std::vector<int>& tracks);
    // The lane work of running the given tracks together, in the kinds' cost units: a batch costs
    // its kind's cost per lane job it fills, a device alone its kind's cost.
    static double laneCost(const std::vector<TrackFacts>& facts, const std::vector<int>& tracks);

    std::vector<Level> levels;
    std::vector<int> noiseDevices;  // per track, as in its facts

    // Takes of up to perTake tracks from a pile of (-cost, track), sorted.
    static std::vector<std::vector<int>> takesOf(const std::vector<TrackFacts>& tracks,
                                                 std::vector<std::pair<double, int>> pile,
                                                 std::size_t perTake);
};
