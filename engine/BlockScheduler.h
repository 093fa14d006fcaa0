#pragma once
// Runs a song's render plan for one block on all the render threads. Before the threads start,
// every instrument that can draw noise says how many values it will draw this block, and each
// such track gets its own stretch of the shared sequence, so it can run on any thread with the
// draws of a plain track-by-track render. A song with a device whose draws cannot be foreseen
// keeps them in order instead: thread 0 runs each level's tracks that can draw noise, in the
// plan's order. Every thread takes the level's other tracks a few at a time; a barrier ends each
// level. A level of a single track runs on the thread that reaches that barrier last. A thread
// runs its tracks' devices in chain order per track, and the plan's batches of same-kind effects
// from different tracks side by side.
//
// A render of several blocks (renderBlocks) need not wait for a whole block before the next: the
// last levels that hold one track each (the buses) run beside the next block's first levels, and
// when the first level is the only other one, its takes run their blocks each at its own pace,
// each on one thread for the whole render, with no barrier at all, and the buses follow on
// whichever thread is ahead. The tracks the buses hear then keep a ring of blocks, so that a bus
// mixes one block while its sources render the next ones. Between renders, a track at a time
// moves between the first take and the others, until the first takes its share of the takes'
// time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/DspContext.h"
#include "engine/RenderPlan.h"
#include "engine/WorkerPool.h"

class Song;

class BlockScheduler {
public:
    BlockScheduler(Song& song, int threads);
    ~BlockScheduler();

    // Renders frames frames (at most the sample rate) of every track.
    void render(int frames);
    // What a render of several blocks does with each block once it is done: the master's
    // buffers hold the block's output until it returns. It may run on any render thread.
    using BlockSink = void (*)(void* context, int block);
    // Renders blocks blocks of frames frames each, the same as that many calls of render, each
    // followed by sink(context, its number). On several threads, when the song's last levels
    // each hold one track, that draws no noise and that no receive from an earlier level reads
    // late, those levels of a block run beside the first levels of the next.
    void renderBlocks(int frames, int blocks, BlockSink sink, void* context);
    // Whether renderBlocks overlaps blocks when it runs on several threads.
    bool overlapsBlocks() const { return tailStart != 0; }
    int threadCount() const { return pool.size(); }
    // Renders the next blocks on the first threads only (1..threadCount()); the bytes stay the
    // same.
    void setActiveThreads(int threads) { pool.setActiveThreads(threads); }
    int activeThreads() const { return pool.activeThreads(); }
    // How long a render thread that waits polls before it sleeps (see WorkerPool).
    void setPollTime(std::chrono::microseconds time) { pool.setPollTime(time); }
    // The plan for all the threads; a block rendered on one thread follows the one-thread plan.
    const RenderPlan& renderPlan() const { return shared; }
    // The ways renderBlocks can share the first level's tracks between its takes when the takes
    // run without a barrier (0: they do not); pinFlowSplit(0..flowSplitCount()-1) keeps it to
    // one (other numbers change nothing), which it otherwise picks by what the takes take. The
    // bytes stay the same.
    int flowSplitCount() const { return static_cast<int>(flowSplits.size()); }
    void pinFlowSplit(int split);
    // The blocks in which a track drew other than the number of noise values foreseen (its
    // bytes, and those of every later track that draws, are then not a plain render's).
    std::int64_t noiseMispredictions() const { return noiseMisses; }

private:
    // How many blocks the takes may run ahead of the last levels, and how far a thread's takes
    // must be ahead of those of the thread that runs the last levels before it takes them over.
    static constexpr int kLeadBlocks = 32;
    static constexpr int kHandOverBlocks = 8;

    // The levels first..end-1 after a level: those that hold a single track (none: end = first).
    struct SingleRun {
        BlockScheduler* scheduler = nullptr;
        std::size_t first = 0;
        std::size_t end = 0;
    };

    // A track whose draws are foreseen: the devices that can draw, and its stretch of the
    // sequence for this block (from context.noiseSeed, ending at endSeed). Each on cache lines
    // of its own: threads draw from neighbouring ones at the same time.
    struct alignas(64) NoiseAhead {
        int track = 0;
        std::vector<int> devices;
        DspContext context;
        int endSeed = 0;
    };

    // What a job of renderBlocks shares.
    struct Overlap {
        BlockScheduler* scheduler = nullptr;
        int blocks = 0;
        BlockSink sink = nullptr;
        void* sinkContext = nullptr;
        int block = 0;  // the block whose first levels run
    };

    // A take of the first level that runs its blocks one after another, at its own pace: its
    // tracks and batches are those of the split in use. The one that holds the tracks whose
    // draws are foreseen draws their stretches before each block.
    struct alignas(64) FlowTake {
        const std::vector<int>* tracks = nullptr;
        const std::vector<RenderPlan::Batch>* batches = nullptr;
        bool noise = false;
        std::atomic<int> done{0};  // blocks it has finished in this render
        int home = 0;              // the thread that runs it in this render
        double load = 0.0;         // its weight for assignHomes: nanoseconds, or at first a cost
        std::int64_t nanos = 0;    // what its blocks take in this render
    };

    // One way to share the first level's tracks between the takes: the first holds the tracks
    // that draw and the first few of splitOrder, the others share the rest.
    struct FlowSplit {
        std::vector<std::vector<int>> tracks;  // per take
        std::vector<std::vector<RenderPlan::Batch>> batches;
        std::vector<double> costs;  // per take, in the kinds' units
    };

    static bool overlapAllowed(const Song& song, const RenderPlan& plan, std::size_t tailStart);
    // front: per track, whether it is in the levels before the last ones.
    void planFlow(const std::vector<bool>& front);
    bool flowStep(const Overlap& overlap, int thread);
    bool runReadyTail(const Overlap& overlap);
    void assignHomes(int threads);
    void moveSplit(int threads);
    void runFlowTake(FlowTake& take, int block);
    static void renderFlowing(void* context, int thread);
    void drawAhead(int frames);
    void countNoiseMisses();
    void startBlock(int set);
    void enterBlock(int track, int set);
    void endFront();
    void runTail(int block, const Overlap& overlap);
    static void renderOverlapped(void* context, int thread);
    static void betweenBlocks(void* context, int thread);
    void runDevice(int track, int device);
    static void renderShare(void* context, int thread);
    static void renderSingles(void* context, int thread);
    void renderLevels(int thread);
    void runShare(const std::vector<int>& tracks, const std::vector<RenderPlan::Batch>& batches);
    void runBatches(const std::vector<RenderPlan::Batch>& batches);

    Song& song;
    WorkerPool pool;
    RenderPlan shared;                             // for all the threads
    RenderPlan alone;                              // for one (empty when the pool has one thread)
    const RenderPlan* plan = nullptr;              // the block's
    std::unique_ptr<std::atomic<int>[]> nextTake;  // per level
    // Per track, on a cache line of its own (threads run neighbouring tracks at the same time):
    // how far its chain has run in this block.
    struct alignas(64) ChainPosition {
        int value = 0;
    };
    std::vector<ChainPosition> nextDevice;
    std::vector<SingleRun> singleRuns;  // per level: the single-track levels that follow it
    int blockFrames = 0;
    int ringSlots = 2;                   // the blocks of the first levels' output a render keeps
    std::vector<NoiseAhead> noiseAhead;  // in track order; empty when the draws run in order
    std::vector<DspContext*> noiseOf;    // per track: its stretch of the sequence, or null
    std::int64_t noiseMisses = 0;
    // The first of the last levels that renderBlocks runs beside the next block (0: none).
    std::size_t tailStart = 0;
    std::vector<int> frontTracks;  // the tracks of the levels before it
    // When the first level is the only one before the last levels and its tracks hear nothing:
    // its takes for renderBlocks without a barrier between blocks (empty: none).
    std::vector<std::unique_ptr<FlowTake>> flowTakes;
    // The splits of the first level's tracks between them, by how many tracks of splitOrder the
    // first take holds; the one in use, and by how much the first take's time has lately
    // exceeded its share (nanoseconds, smoothed).
    std::vector<FlowSplit> flowSplits;
    std::vector<int> splitOrder;
    int splitAt = 0;
    double splitExcess = 0.0;
    bool splitPinned = false;
    double flowCost = 0.0;  // of the first level's tracks and the last levels', in the kinds' units
    alignas(64) std::atomic<int> tailDone{0};       // blocks whose last levels have run
    alignas(64) std::atomic<bool> tailBusy{false};  // a thread runs the last levels
    std::atomic<int> tailOwner{-1};  // the thread that runs them when ready (-1: none yet)
    int tailHome = 0;  // the thread the last levels start on, and their weights as a take's
    double tailLoad = 0.0;
    std::int64_t tailNanos = 0;
    std::vector<int> homeOrder;     // the takes, then the last levels, for assignHomes
    std::vector<double> homeLoads;  // per thread
    unsigned cores = 1;
};
