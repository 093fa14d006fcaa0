#pragma once
// Runs a song's render plan for one block on all the render threads. Thread 0 runs each level's
// tracks that can draw noise, in the plan's order; every thread then takes the level's other
// tracks a few at a time; a barrier ends each level. A level of a single track runs on the thread
// that reaches that barrier last. A thread runs its tracks' devices in chain
// order per track, and the plan's batches of same-kind effects from different tracks side by
// side.
#include <atomic>
#include <memory>
#include <vector>

#include "engine/RenderPlan.h"
#include "engine/WorkerPool.h"

class Song;

class BlockScheduler {
public:
    BlockScheduler(Song& song, int threads);
    ~BlockScheduler();

    // Renders frames frames (at most the sample rate) of every track.
    void render(int frames);
    int threadCount() const { return pool.size(); }
    // Renders the next blocks on the first threads only (1..threadCount()); the bytes stay the
    // same.
    void setActiveThreads(int threads) { pool.setActiveThreads(threads); }
    int activeThreads() const { return pool.activeThreads(); }
    const RenderPlan& renderPlan() const { return plan; }

private:
    // The levels first..end-1 after a level: those that hold a single track (none: end = first).
    struct SingleRun {
        BlockScheduler* scheduler = nullptr;
        std::size_t first = 0;
        std::size_t end = 0;
    };

    static void renderShare(void* context, int thread);
    static void renderSingles(void* context, int thread);
    void renderLevels(int thread);
    void runShare(const std::vector<int>& tracks, const std::vector<RenderPlan::Batch>& batches);
    void runBatches(const std::vector<RenderPlan::Batch>& batches);

    Song& song;
    WorkerPool pool;
    RenderPlan plan;
    std::unique_ptr<std::atomic<int>[]> nextTake;  // per level
    std::vector<int> nextDevice;        // per track: how far its chain has run in this block
    std::vector<SingleRun> singleRuns;  // per level: the single-track levels that follow it
    int blockFrames = 0;
};
