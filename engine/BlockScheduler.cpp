#include "engine/BlockScheduler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "engine/Receive.h"
#include "engine/Song.h"
#include "engine/SpinPause.h"
#include "engine/Track.h"

namespace {

// Whether every device that can draw noise knows ahead how many values a block draws.
bool drawsForeseen(const std::vector<std::unique_ptr<Track>>& tracks) {
    for (const auto& track : tracks)
        for (int d = 0; d < static_cast<int>(track->devices.size()); ++d)
            if (track->canDrawNoise(d) && track->kinds[d]->countNoise == nullptr) return false;
    return true;
}

// When the draws are foreseen, no track needs to run in noise order.
RenderPlan planOf(const std::vector<std::unique_ptr<Track>>& tracks, int threads) {
    std::vector<RenderPlan::TrackFacts> facts = RenderPlan::factsOf(tracks);
    if (drawsForeseen(tracks))
        for (RenderPlan::TrackFacts& f : facts) f.noiseDevices = 0;
    return RenderPlan(facts, threads);
}

}  // namespace

BlockScheduler::BlockScheduler(Song& song, int threads)
    : song(song),
      pool(threads),
      shared(planOf(song.tracks, pool.size())),
      alone(pool.size() > 1 ? planOf(song.tracks, 1) : RenderPlan()),
      plan(&shared),
      nextTake(std::make_unique<std::atomic<int>[]>(shared.levels.size())),
      nextDevice(song.tracks.size()),
      noiseOf(song.tracks.size(), nullptr) {
    if (drawsForeseen(song.tracks)) {
        for (int t = 0; t < static_cast<int>(song.tracks.size()); ++t) {
            NoiseAhead ahead;
            ahead.track = t;
            for (int d = 0; d < static_cast<int>(song.tracks[t]->devices.size()); ++d)
                if (song.tracks[t]->canDrawNoise(d)) ahead.devices.push_back(d);
            if (!ahead.devices.empty()) noiseAhead.push_back(std::move(ahead));
        }
        for (NoiseAhead& ahead : noiseAhead) noiseOf[ahead.track] = &ahead.context;
    }
    // Both plans have the same levels, of the same tracks.
    const std::size_t levels = shared.levels.size();
    const auto single = [&](std::size_t l) {
        std::size_t tracks = shared.levels[l].noiseTracks.size();
        for (const std::vector<int>& take : shared.levels[l].takes) tracks += take.size();
        return tracks == 1;
    };
    singleRuns.resize(levels);
    for (std::size_t l = 0; l < levels; ++l) {
        std::size_t end = l + 1;
        while (end < levels && single(end)) ++end;
        singleRuns[l] = {this, l + 1, end};
    }
    // The last levels that hold one track each, after at least one level.
    std::size_t tail = levels;
    while (tail > 1 && single(tail - 1)) --tail;
    if (pool.size() > 1 && tail < levels && overlapAllowed(song, shared, tail)) {
        tailStart = tail;
        std::vector<bool> front(song.tracks.size(), false);
        for (std::size_t l = 0; l < tail; ++l) {
            const RenderPlan::Level& level = shared.levels[l];
            for (int t : level.noiseTracks) front[t] = true;
            for (const std::vector<int>& take : level.takes)
                for (int t : take) front[t] = true;
        }
        for (int t = 0; t < static_cast<int>(song.tracks.size()); ++t)
            if (front[t]) frontTracks.push_back(t);
        // A track of the first levels whose output a last level mixes keeps it in its second
        // set while it renders the next block in the other.
        for (const auto& track : song.tracks)
            if (!front[track->index])
                for (const Receive& r : track->receives)
                    if (front[r.sourceTrack]) song.tracks[r.sourceTrack]->addBlockRing();
        planFlow(front);
    }
}

// Flowing needs a first level whose tracks neither hear another track nor are heard late, and
// draws that are all foreseen: then a take of it depends only on its own previous block, and the
// last levels on the takes' blocks. There are as many takes as threads. The tracks that draw are
// all in the first, so that it alone moves the shared sequence; the others fill the takes in
// groups of lane-sharing tracks, since few takes keep the lanes full. Which of them the first take
// holds is settled as the renders go (moveSplit): every split is planned here, the first take
// holding the tracks that draw and the first few of an order of the others (their groups, the
// lightest first), the other takes the rest of the order in runs of one size. The takes need not be
// of one size: assignHomes shares them and the last levels out between the threads by what they
// take.
void BlockScheduler::planFlow(const std::vector<bool>& front) {
    if (tailStart != 1 || !shared.levels.front().noiseTracks.empty()) return;
    if (!drawsForeseen(song.tracks)) return;
    for (const auto& track : song.tracks)
        for (const Receive& r : track->receives) {
            if (front[track->index] || (front[r.sourceTrack] && r.sourceTrack > track->index))
                return;
        }
    std::vector<RenderPlan::TrackFacts> facts = RenderPlan::factsOf(song.tracks);
    for (RenderPlan::TrackFacts& f : facts) f.noiseDevices = 0;
    const auto costOf = [&](const std::vector<int>& tracks) {
        double cost = 0.0;
        for (int t : tracks) cost += facts[t].cost;
        return cost;
    };
    std::vector<int> noisy;
    std::vector<std::pair<double, int>> pile;
    for (int t : frontTracks) {
        if (noiseOf[t] != nullptr)
            noisy.push_back(t);
        else
            pile.push_back({-facts[t].cost, t});
    }
    std::sort(pile.begin(), pile.end());
    const std::size_t takes = static_cast<std::size_t>(pool.size());
    const auto perTake = [](std::size_t tracks, std::size_t takes) {
        return std::max<std::size_t>(1, (tracks + takes - 1) / takes);
    };
    std::vector<std::vector<int>> groups =
        RenderPlan::takesOf(facts, pile, perTake(pile.size(), takes));
    for (auto group = groups.rbegin(); group != groups.rend(); ++group)
        splitOrder.insert(splitOrder.end(), group->begin(), group->end());
    for (std::size_t at = 0; at <= splitOrder.size(); ++at) {
        FlowSplit split;
        std::vector<int> first = noisy;
        first.insert(first.end(), splitOrder.begin(),
                     splitOrder.begin() + static_cast<std::ptrdiff_t>(at));
        std::sort(first.begin(), first.end());
        split.tracks.push_back(std::move(first));
        // The rest, in the order's runs: its groups stay together as far as they can.
        const std::size_t rest = perTake(splitOrder.size() - at, takes - 1);
        for (std::size_t from = at; from < splitOrder.size(); from += rest) {
            const auto begin = splitOrder.begin() + static_cast<std::ptrdiff_t>(from);
            std::vector<int> tracks(begin, begin + static_cast<std::ptrdiff_t>(
                                                       std::min(rest, splitOrder.size() - from)));
            std::sort(tracks.begin(), tracks.end());
            split.tracks.push_back(std::move(tracks));
        }
        split.tracks.resize(takes);
        for (const std::vector<int>& tracks : split.tracks) {
            split.batches.push_back(RenderPlan::batchesOf(facts, tracks));
            split.costs.push_back(costOf(tracks));
        }
        flowSplits.push_back(std::move(split));
    }
    for (int t = 0; t < static_cast<int>(song.tracks.size()); ++t)
        if (!front[t]) tailLoad += facts[t].cost;
    flowCost = costOf(frontTracks) + tailLoad;
    // At first, the split whose first take costs nearest its share.
    const auto miss = [&](std::size_t at) {
        return std::abs(flowSplits[at].costs.front() - flowCost / static_cast<double>(takes));
    };
    for (std::size_t at = 0; at < flowSplits.size(); ++at)
        if (miss(at) < miss(static_cast<std::size_t>(splitAt))) splitAt = static_cast<int>(at);
    for (std::size_t i = 0; i < takes; ++i) {
        auto take = std::make_unique<FlowTake>();
        take->load = flowSplits[splitAt].costs[i];
        flowTakes.push_back(std::move(take));
    }
    flowTakes.front()->noise = !noisy.empty();
    homeOrder.resize(flowTakes.size() + 1);
    homeLoads.resize(static_cast<std::size_t>(pool.size()));
    const unsigned hardware = std::thread::hardware_concurrency();
    cores = hardware == 0 ? 1 : hardware;
}

// The last levels of a block can run beside the first levels of the next when they hold the
// master (whose block the sink reads once they have run), none of their tracks draws noise (the
// draws of a block are all foreseen before it starts) and no receive between the two parts reads
// a block late (it would read it before it is kept, or after it is replaced).
bool BlockScheduler::overlapAllowed(const Song& song, const RenderPlan& plan,
                                    std::size_t tailStart) {
    std::vector<bool> inTail(song.tracks.size(), false);
    for (std::size_t l = tailStart; l < plan.levels.size(); ++l) {
        const RenderPlan::Level& level = plan.levels[l];
        if (!level.noiseTracks.empty()) return false;
        for (const std::vector<int>& take : level.takes)
            for (int t : take) inTail[t] = true;
    }
    if (song.tracks.empty() || !inTail.back()) return false;
    for (const auto& track : song.tracks) {
        if (inTail[track->index])
            for (int d = 0; d < static_cast<int>(track->devices.size()); ++d)
                if (track->canDrawNoise(d)) return false;
        for (const Receive& r : track->receives)
            if (r.sourceTrack > track->index && inTail[r.sourceTrack] != inTail[track->index])
                return false;
    }
    return true;
}

BlockScheduler::~BlockScheduler() = default;

void BlockScheduler::render(int frames) {
    blockFrames = frames;
    plan = pool.activeThreads() == 1 && pool.size() > 1 ? &alone : &shared;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        song.tracks[t]->useBufferSet(0, frames);
        song.tracks[t]->prepare(frames);
        nextDevice[t].value = 0;
    }
    for (std::size_t l = 0; l < plan->levels.size(); ++l)
        nextTake[l].store(0, std::memory_order_relaxed);
    drawAhead(frames);
    pool.run(&BlockScheduler::renderShare, this);
    countNoiseMisses();
    for (auto& track : song.tracks) track->keepPreviousBlock(frames);
}

void BlockScheduler::renderBlocks(int frames, int blocks, BlockSink sink, void* context) {
    if (tailStart == 0 || pool.activeThreads() == 1 || blocks < 2) {
        for (int block = 0; block < blocks; ++block) {
            render(frames);
            sink(context, block);
        }
        return;
    }
    blockFrames = frames;
    plan = &shared;
    Overlap overlap{this, blocks, sink, context, 0};
    // Block by block, two sets of buffers: the buses of one block beside the next.
    ringSlots = 2;
    // Flowing spins while it waits: with more threads than cores, a waiting thread would hold a
    // core that the one it waits for needs.
    if (!flowTakes.empty() && static_cast<unsigned>(pool.activeThreads()) <= cores) {
        ringSlots = kLeadBlocks;
        for (int t : frontTracks)
            ringSlots = std::min(ringSlots, song.tracks[t]->ringBlocks(frames));
        for (auto& take : flowTakes) take->done.store(0, std::memory_order_relaxed);
        tailDone.store(0, std::memory_order_relaxed);
        assignHomes(pool.activeThreads());
        // The last levels stay with the thread that ran them last, unless it sits this one out.
        const int owner = tailOwner.load(std::memory_order_relaxed);
        if (owner < 0 || owner >= pool.activeThreads())
            tailOwner.store(tailHome, std::memory_order_relaxed);
        pool.run(&BlockScheduler::renderFlowing, &overlap);
        return;
    }
    startBlock(0);
    pool.run(&BlockScheduler::renderOverlapped, &overlap);
}

// Each take runs on a thread of its own for the whole render (its home, set by assignHomes): a
// take that moved between threads would bring its devices' state into the other core's caches,
// which costs more than a short wait. The takes run ahead of the last levels by as many blocks as
// the ring of the tracks they feed holds, so that a take that is slower for a while (its tracks
// busier, or its core taken by other work) holds up no other. The last levels are what moves:
// they run on one thread at a time, which runs them whenever a block is ready, and a thread
// whose takes are ahead of that thread's by a few blocks, or that has nothing else to run, takes
// them over. So the threads stay busy until the render's last blocks, and the last levels change
// threads only as often as the takes' lead turns.
void BlockScheduler::renderFlowing(void* context, int thread) {
    const Overlap& overlap = *static_cast<const Overlap*>(context);
    BlockScheduler& self = *overlap.scheduler;
    while (self.tailDone.load(std::memory_order_acquire) < overlap.blocks)
        if (!self.flowStep(overlap, thread)) spinPause();
}

namespace {

std::int64_t nanosSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start)
        .count();
}

}  // namespace

// Runs the last levels of the next block, if every take has run it and no other thread is
// running them.
bool BlockScheduler::runReadyTail(const Overlap& overlap) {
    const int tail = tailDone.load(std::memory_order_acquire);
    bool ready = tail < overlap.blocks;
    for (const auto& take : flowTakes)
        ready = ready && take->done.load(std::memory_order_acquire) > tail;
    if (!ready || tailBusy.exchange(true, std::memory_order_acquire)) return false;
    // Another thread may have run it between the check and the claim.
    if (tailDone.load(std::memory_order_relaxed) != tail) {
        tailBusy.store(false, std::memory_order_release);
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    runTail(tail, overlap);
    tailNanos += nanosSince(start);
    tailDone.store(tail + 1, std::memory_order_release);
    tailBusy.store(false, std::memory_order_release);
    return true;
}

// One step of a thread: the last levels of the next block when they are its own and ready, else
// its own take furthest behind that may run its next block (the ring must have room: the last
// levels have run the block as many before as it holds).
bool BlockScheduler::flowStep(const Overlap& overlap, int thread) {
    if (tailOwner.load(std::memory_order_relaxed) == thread && runReadyTail(overlap)) return true;
    const int tail = tailDone.load(std::memory_order_acquire);
    FlowTake* next = nullptr;
    int nextBlock = 0;
    int mine = overlap.blocks;
    for (const auto& take : flowTakes) {
        if (take->home != thread) continue;
        const int block = take->done.load(std::memory_order_relaxed);
        mine = std::min(mine, block);
        if (block >= overlap.blocks || block >= tail + ringSlots) continue;
        if (next == nullptr || block < nextBlock) {
            next = take.get();
            nextBlock = block;
        }
    }
    const int owner = tailOwner.load(std::memory_order_relaxed);
    if (owner != thread) {
        int theirs = overlap.blocks;
        for (const auto& take : flowTakes)
            if (take->home == owner)
                theirs = std::min(theirs, take->done.load(std::memory_order_relaxed));
        if (next == nullptr || mine >= theirs + kHandOverBlocks) {
            tailOwner.store(thread, std::memory_order_relaxed);
            if (runReadyTail(overlap)) return true;
        }
    }
    if (next == nullptr) return false;
    const auto start = std::chrono::steady_clock::now();
    runFlowTake(*next, nextBlock);
    next->nanos += nanosSince(start);
    next->done.store(nextBlock + 1, std::memory_order_release);
    return true;
}

void BlockScheduler::pinFlowSplit(int split) {
    if (split < 0 || split >= flowSplitCount()) return;
    splitAt = split;
    splitPinned = true;
}

// The first take's other tracks move one at a time to or from the other takes, so that it takes
// its share of the takes' time in a render (over the threads; the last levels fill in on
// whichever thread is ahead, see renderFlowing). A track moves when the first take's time,
// smoothed over the renders, misses that share by more than the track weighs (its cost at the
// render's rate): a track that moves brings its state into the other core's caches, so the split
// must not follow the machine's noise.
void BlockScheduler::moveSplit(int threads) {
    if (splitPinned) return;
    double takes = 0.0;
    for (const auto& take : flowTakes) {
        if (take->nanos <= 0) return;  // the first render
        takes += static_cast<double>(take->nanos);
    }
    const double total = takes + static_cast<double>(tailNanos);
    const double share = takes / static_cast<double>(threads);
    splitExcess += 0.25 * (static_cast<double>(flowTakes.front()->nanos) - share - splitExcess);
    int next = splitAt;
    if (splitExcess > 0.0 && splitAt > 0)
        next = splitAt - 1;
    else if (splitExcess < 0.0 && splitAt + 1 < static_cast<int>(flowSplits.size()))
        next = splitAt + 1;
    const double weight =
        total / flowCost *
        std::abs(flowSplits[next].costs.front() - flowSplits[splitAt].costs.front());
    if (next != splitAt && std::abs(splitExcess) > weight) {
        splitAt = next;
        splitExcess = 0.0;
    }
}

// The first take gets the first thread to itself and the split of the tracks for this render.
// The other takes and the last levels, the heaviest first, each go to the other thread with the
// least work so far, weighed by what they took in the last render (by their tracks' costs before
// the first). The homes stay the same from render to render unless the weights cross.
void BlockScheduler::assignHomes(int threads) {
    moveSplit(threads);
    const FlowSplit& split = flowSplits[static_cast<std::size_t>(splitAt)];
    for (std::size_t i = 0; i < flowTakes.size(); ++i) {
        flowTakes[i]->tracks = &split.tracks[i];
        flowTakes[i]->batches = &split.batches[i];
    }
    const auto weigh = [](double& load, std::int64_t& nanos) {
        if (nanos > 0) load = static_cast<double>(nanos);
        nanos = 0;
    };
    for (auto& take : flowTakes) weigh(take->load, take->nanos);
    weigh(tailLoad, tailNanos);
    const int items = static_cast<int>(flowTakes.size()) + 1;
    const auto loadOf = [&](int item) {
        return item < items - 1 ? flowTakes[item]->load : tailLoad;
    };
    // The first take, which moveSplit keeps at its share, has the first thread to itself.
    flowTakes.front()->home = 0;
    std::fill(homeLoads.begin(), homeLoads.end(), 0.0);
    const auto others = homeOrder.begin() + (items - 1);
    for (int i = 1; i < items; ++i) homeOrder[i - 1] = i;
    // Of equal weights, the earlier first. (std::stable_sort would take a buffer from the heap.)
    std::sort(homeOrder.begin(), others, [&](int a, int b) {
        return loadOf(a) > loadOf(b) || (loadOf(a) == loadOf(b) && a < b);
    });
    for (auto item = homeOrder.begin(); item != others; ++item) {
        const int home =
            static_cast<int>(std::min_element(homeLoads.begin() + 1, homeLoads.begin() + threads) -
                             homeLoads.begin());
        homeLoads[home] += loadOf(*item);
        if (*item < items - 1)
            flowTakes[*item]->home = home;
        else
            tailHome = home;
    }
}

void BlockScheduler::runFlowTake(FlowTake& take, int block) {
    for (int t : *take.tracks) {
        enterBlock(t, block % ringSlots);
        song.tracks[t]->prefetchOutput(blockFrames);
    }
    if (take.noise) drawAhead(blockFrames);
    runShare(*take.tracks, *take.batches);
    if (take.noise) countNoiseMisses();
}

// The first levels' tracks enter a block in the given set of buffers.
void BlockScheduler::startBlock(int set) {
    for (int t : frontTracks) enterBlock(t, set);
    for (std::size_t l = 0; l < tailStart; ++l) nextTake[l].store(0, std::memory_order_relaxed);
    drawAhead(blockFrames);
}

// A track starts a block of a run: in the given set of buffers, its events and automations
// applied, none of its devices run yet.
void BlockScheduler::enterBlock(int track, int set) {
    song.tracks[track]->useBufferSet(set, blockFrames);
    song.tracks[track]->prepare(blockFrames);
    nextDevice[track].value = 0;
}

void BlockScheduler::endFront() {
    for (int t : frontTracks) song.tracks[t]->keepPreviousBlock(blockFrames);
    countNoiseMisses();
}

// The last levels of a block, one track after another, then the block's sink.
void BlockScheduler::runTail(int block, const Overlap& overlap) {
    const std::size_t levels = plan->levels.size();
    for (std::size_t l = tailStart; l < levels; ++l)
        for (int t : plan->levels[l].takes.front())
            song.tracks[t]->prefetchReceives(block % ringSlots, blockFrames);
    for (std::size_t l = tailStart; l < levels; ++l) {
        const RenderPlan::Level& level = plan->levels[l];
        for (int t : level.takes.front()) enterBlock(t, block % ringSlots);
        runShare(level.takes.front(), level.takeBatches.front());
    }
    for (std::size_t l = tailStart; l < levels; ++l)
        for (int t : plan->levels[l].takes.front()) song.tracks[t]->keepPreviousBlock(blockFrames);
    overlap.sink(overlap.sinkContext, block);
}

// Block by block, the first levels as render does them; the last levels of the block before are
// one more take of the first level, taken after the others. The thread that ends a block's first
// levels last sets up the next block, or runs the last block's last levels.
void BlockScheduler::renderOverlapped(void* context, int thread) {
    Overlap& overlap = *static_cast<Overlap*>(context);
    BlockScheduler& self = *overlap.scheduler;
    for (int block = 0; block < overlap.blocks; ++block) {
        for (std::size_t l = 0; l < self.tailStart; ++l) {
            const RenderPlan::Level& level = self.plan->levels[l];
            if (thread == 0) self.runShare(level.noiseTracks, level.noiseBatches);
            const int tail = l == 0 && block > 0 ? 1 : 0;
            const int takes = static_cast<int>(level.takes.size()) + tail;
            for (int take = self.nextTake[l].fetch_add(1, std::memory_order_relaxed); take < takes;
                 take = self.nextTake[l].fetch_add(1, std::memory_order_relaxed)) {
                if (take < takes - tail)
                    self.runShare(level.takes[take], level.takeBatches[take]);
                else
                    self.runTail(block - 1, overlap);
            }
            if (l + 1 < self.tailStart)
                self.pool.barrier();
            else
                self.pool.barrier(&BlockScheduler::betweenBlocks, &overlap, thread);
        }
    }
}

void BlockScheduler::betweenBlocks(void* context, int) {
    Overlap& overlap = *static_cast<Overlap*>(context);
    BlockScheduler& self = *overlap.scheduler;
    self.endFront();
    if (++overlap.block < overlap.blocks)
        self.startBlock(overlap.block & 1);
    else
        self.runTail(overlap.block - 1, overlap);
}

// The tracks that draw take, in track order, the stretch of the shared sequence a plain
// track-by-track render gives them: each starts from the seed the tracks before it leave, and the
// shared seed ends where the last one does.
void BlockScheduler::drawAhead(int frames) {
    if (noiseAhead.empty()) return;
    DspContext& shared = DspContext::current();
    int seed = shared.noiseSeed;
    for (NoiseAhead& ahead : noiseAhead) {
        Track& track = *song.tracks[ahead.track];
        std::uint64_t draws = 0;
        for (int d : ahead.devices) draws += track.kinds[d]->countNoise(*track.devices[d], frames);
        ahead.context = shared;
        ahead.context.noiseSeed = seed;
        seed = DspContext::noiseSeedAfter(seed, draws);
        ahead.endSeed = seed;
    }
    shared.noiseSeed = seed;
}

// A track that ended its block elsewhere in the sequence than foreseen drew a miscounted block.
void BlockScheduler::countNoiseMisses() {
    for (const NoiseAhead& ahead : noiseAhead)
        if (ahead.context.noiseSeed != ahead.endSeed) ++noiseMisses;
}

void BlockScheduler::runDevice(int track, int device) {
    if (noiseOf[track] != nullptr) {
        const DspContext::Scope scope(*noiseOf[track]);
        song.tracks[track]->runDevice(device, blockFrames);
    } else {
        song.tracks[track]->runDevice(device, blockFrames);
    }
}

void BlockScheduler::renderShare(void* context, int thread) {
    static_cast<BlockScheduler*>(context)->renderLevels(thread);
}

void BlockScheduler::renderSingles(void* context, int) {
    const SingleRun& run = *static_cast<const SingleRun*>(context);
    for (std::size_t l = run.first; l < run.end; ++l) {
        const RenderPlan::Level& level = run.scheduler->plan->levels[l];
        if (level.noiseTracks.empty())
            run.scheduler->runShare(level.takes.front(), level.takeBatches.front());
        else
            run.scheduler->runShare(level.noiseTracks, level.noiseBatches);
    }
}

// A level of one track runs on the thread that finishes the level before it, inside the barrier
// between them, as do the single-track levels that follow it: no thread wakes up for them. Its
// track may draw noise: it is then the only track drawing, after every earlier level's draws, so
// the order of the draws is kept.
void BlockScheduler::renderLevels(int thread) {
    const std::size_t levels = plan->levels.size();
    for (std::size_t l = 0; l < levels;) {
        const RenderPlan::Level& level = plan->levels[l];
        if (thread == 0) runShare(level.noiseTracks, level.noiseBatches);
        const int takes = static_cast<int>(level.takes.size());
        for (int take = nextTake[l].fetch_add(1, std::memory_order_relaxed); take < takes;
             take = nextTake[l].fetch_add(1, std::memory_order_relaxed))
            runShare(level.takes[take], level.takeBatches[take]);
        SingleRun& singles = singleRuns[l];
        if (singles.end > l + 1) {
            pool.barrier(&BlockScheduler::renderSingles, &singles, thread);
        } else if (l + 1 < levels) {
            pool.barrier();
        }
        const std::size_t next = singles.end;
        l = next;
    }
}

void BlockScheduler::runShare(const std::vector<int>& tracks,
                              const std::vector<RenderPlan::Batch>& batches) {
    const int frames = blockFrames;
    for (int t : tracks) song.tracks[t]->mix(frames);
    // The heads of the chains that can draw noise, one track after another.
    for (int t : tracks) {
        for (int d = 0; d < plan->noiseDevices[t]; ++d) runDevice(t, d);
        nextDevice[t].value = plan->noiseDevices[t];
    }
    runBatches(batches);
    for (int t : tracks) {
        Track& track = *song.tracks[t];
        for (int d = nextDevice[t].value; d < static_cast<int>(track.devices.size()); ++d)
            runDevice(t, d);
        track.finish(frames);
    }
}

// Before its device of a batch, each track runs the devices of its chain that come before it.
void BlockScheduler::runBatches(const std::vector<RenderPlan::Batch>& batches) {
    const int frames = blockFrames;
    std::array<Device*, DeviceKind::kMaxBatch> devices;
    std::array<float**, DeviceKind::kMaxBatch> buffers;
    std::array<DspContext*, DeviceKind::kMaxBatch> contexts;
    for (const RenderPlan::Batch& batch : batches) {
        const int count = static_cast<int>(batch.tracks.size());
        for (int first = 0; first < count; first += DeviceKind::kMaxBatch) {
            const int n = std::min(DeviceKind::kMaxBatch, count - first);
            for (int m = 0; m < n; ++m) {
                const int t = batch.tracks[first + m];
                const int d = batch.devices[first + m];
                Track& track = *song.tracks[t];
                while (nextDevice[t].value < d) runDevice(t, nextDevice[t].value++);
                devices[m] = track.devices[d].get();
                buffers[m] = track.buffers;
                contexts[m] = noiseOf[t];
                nextDevice[t].value = d + 1;
            }
            batch.kind->runBatch(devices.data(), buffers.data(), contexts.data(), n, frames);
        }
    }
}
