#pragma once
// Renders one block of every track, on all the render threads, with the bytes of the plain
// track-by-track order. The tracks fall into levels: a track's level is one above the highest
// level of the earlier tracks it receives from, so the tracks of one level are independent. The
// tracks that may draw from the shared noise source go to thread 0, which runs their drawing
// devices in track order, each after the turn of the one before; the other tracks of the level
// are taken a few at a time by whichever thread is free. A thread runs its tracks' devices in
// chain order per track, and several effects of one kind from different tracks side by side.
#include <atomic>
#include <memory>
#include <vector>

#include "engine/WorkerPool.h"

class Song;
class Track;

class BlockScheduler {
public:
    BlockScheduler(Song& song, int threads);
    ~BlockScheduler();

    // Renders frames frames (at most the sample rate) of every track.
    void render(int frames);
    int threadCount() const { return pool.size(); }

private:
    struct Share {
        std::vector<int> tracks;  // in track order
    };
    struct Plan {
        Share drawing;             // thread 0's: the tracks that may draw noise
        std::vector<Share> takes;  // the rest, taken by whichever thread is free
        std::atomic<int> nextTake{0};
    };

    static void renderShare(void* context, int thread);
    void renderLevels(int thread);
    void runShare(const Share& share);
    void runBatches(const Share& share);
    void awaitNoiseTurn(int turn);

    Song& song;
    WorkerPool pool;
    std::vector<Plan> plans;  // per level
    // Per block: the rank of each track among those that may draw noise (-1: draws none), the
    // last device of the track that may draw, and how far each track's chain has run.
    std::vector<int> noiseRank;
    std::vector<int> lastNoiseDevice;
    std::vector<int> nextDevice;
    std::atomic<int> noiseTurn{0};
    int blockFrames = 0;
};
