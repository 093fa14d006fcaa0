#include "engine/BlockScheduler.h"

#include <algorithm>
#include <array>

#include "devices/DeviceKind.h"
#include "engine/Song.h"
#include "engine/Track.h"

namespace {

// Tracks a thread takes at once from a level's common pile: enough for their effects to fill
// vector lanes together, few enough that the threads finish a level at about the same time.
constexpr std::size_t kTracksPerTake = 4;
constexpr int kSpinRounds = 300;

// Whether a track can draw noise at all in this song: a device whose kind can draw, unless the
// kind draws only through a parameter that the device holds at 0 and no automation moves.
bool noiseCapable(Track& track) {
    for (int d = 0; d < static_cast<int>(track.devices.size()); ++d) {
        if (!track.canDrawNoise(d)) continue;
        const int param = track.kinds[d]->noiseParam;
        Device* device = track.devices[d].get();
        if (param < 0 || device->getParam(param) != 0.0f) return true;
        for (const auto& automation : track.automations)
            if (automation->device == device && automation->paramIndex == param) return true;
    }
    return false;
}

}  // namespace

BlockScheduler::BlockScheduler(Song& song, int threads) : song(song), pool(threads) {
    const int count = static_cast<int>(song.tracks.size());
    noiseRank.assign(count, -1);
    lastNoiseDevice.assign(count, -1);
    nextDevice.assign(count, 0);

    std::vector<int> level(count, 0);
    for (int t = 0; t < count; ++t) {
        Track& track = *song.tracks[t];
        for (const Receive& r : track.receives) {
            if (r.sourceTrack < t) {
                level[t] = std::max(level[t], level[r.sourceTrack] + 1);
            } else if (r.sourceTrack > t) {
                Track& source = *song.tracks[r.sourceTrack];
                for (auto& storage : source.previousStorage)
                    if (!storage) storage = std::make_unique<float[]>(song.sampleRate);
            }
        }
    }
    // Levels run one after another, so noise drawn in a later level comes after the earlier
    // levels' draws: that is track order only if no track that can draw sits in a higher level
    // than a later such track. Otherwise every track gets a level of its own.
    int highest = 0;
    bool ordered = true;
    std::vector<bool> drawing(count);
    for (int t = 0; t < count; ++t) {
        drawing[t] = noiseCapable(*song.tracks[t]);
        if (!drawing[t]) continue;
        if (level[t] < highest) ordered = false;
        highest = std::max(highest, level[t]);
    }
    if (!ordered)
        for (int t = 0; t < count; ++t) level[t] = t;

    const int levels = count == 0 ? 0 : *std::max_element(level.begin(), level.end()) + 1;
    plans = std::vector<Plan>(levels);
    for (int l = 0; l < levels; ++l) {
        // The tracks that may draw noise all go to thread 0, which then takes their turns in
        // track order without waiting for another thread. The others are taken by whichever
        // thread is free, a few at a time (so that their effects still run side by side), the
        // costliest first.
        Plan& plan = plans[l];
        std::vector<std::pair<double, int>> members;
        for (int t = 0; t < count; ++t) {
            if (level[t] != l) continue;
            if (drawing[t]) {
                plan.drawing.tracks.push_back(t);
                continue;
            }
            double cost = 0.0;
            for (const DeviceKind* kind : song.tracks[t]->kinds) cost += kind->cost;
            members.push_back({-cost, t});
        }
        std::sort(members.begin(), members.end());
        for (std::size_t first = 0; first < members.size(); first += kTracksPerTake) {
            Share take;
            for (std::size_t m = first; m < std::min(members.size(), first + kTracksPerTake); ++m)
                take.tracks.push_back(members[m].second);
            std::sort(take.tracks.begin(), take.tracks.end());
            plan.takes.push_back(std::move(take));
        }
    }
}

BlockScheduler::~BlockScheduler() = default;

void BlockScheduler::render(int frames) {
    blockFrames = frames;
    int rank = 0;
    const int count = static_cast<int>(song.tracks.size());
    for (int t = 0; t < count; ++t) {
        Track& track = *song.tracks[t];
        track.prepare(frames);
        nextDevice[t] = 0;
        noiseRank[t] = -1;
        lastNoiseDevice[t] = -1;
        if (!track.mayDrawNoise()) continue;
        noiseRank[t] = rank++;
        for (int d = 0; d < static_cast<int>(track.devices.size()); ++d)
            if (track.canDrawNoise(d)) lastNoiseDevice[t] = d;
    }
    noiseTurn.store(0, std::memory_order_relaxed);
    for (Plan& plan : plans) plan.nextTake.store(0, std::memory_order_relaxed);
    pool.run(&BlockScheduler::renderShare, this);
    for (auto& track : song.tracks) track->keepPreviousBlock(frames);
}

void BlockScheduler::renderShare(void* context, int thread) {
    static_cast<BlockScheduler*>(context)->renderLevels(thread);
}

void BlockScheduler::renderLevels(int thread) {
    for (std::size_t l = 0; l < plans.size(); ++l) {
        Plan& plan = plans[l];
        if (thread == 0) runShare(plan.drawing);
        const int takes = static_cast<int>(plan.takes.size());
        for (int take = plan.nextTake.fetch_add(1, std::memory_order_relaxed); take < takes;
             take = plan.nextTake.fetch_add(1, std::memory_order_relaxed))
            runShare(plan.takes[take]);
        if (l + 1 < plans.size()) pool.barrier();
    }
}

void BlockScheduler::awaitNoiseTurn(int turn) {
    for (int i = 0; i < kSpinRounds; ++i) {
        if (noiseTurn.load(std::memory_order_acquire) == turn) return;
        __builtin_ia32_pause();
    }
    for (int seen = noiseTurn.load(std::memory_order_acquire); seen != turn;
         seen = noiseTurn.load(std::memory_order_acquire))
        noiseTurn.wait(seen, std::memory_order_acquire);
}

void BlockScheduler::runShare(const Share& share) {
    const int frames = blockFrames;
    for (int t : share.tracks) song.tracks[t]->mix(frames);
    for (int t : share.tracks) {
        if (noiseRank[t] < 0) continue;
        awaitNoiseTurn(noiseRank[t]);
        for (int d = 0; d <= lastNoiseDevice[t]; ++d) song.tracks[t]->runDevice(d, frames);
        nextDevice[t] = lastNoiseDevice[t] + 1;
        noiseTurn.store(noiseRank[t] + 1, std::memory_order_release);
        noiseTurn.notify_all();
    }
    runBatches(share);
    for (int t : share.tracks) song.tracks[t]->finish(frames);
}

void BlockScheduler::runBatches(const Share& share) {
    const int frames = blockFrames;
    const std::span<const DeviceKind> kinds = DeviceKind::all();
    for (;;) {
        // Each track runs its chain up to a device that can run side by side with others; then
        // the kind most tracks wait at (the costliest of equals) runs for all of them at once.
        std::array<int, kDeviceKindCount> ready{};
        for (int t : share.tracks) {
            Track& track = *song.tracks[t];
            const int length = static_cast<int>(track.devices.size());
            while (nextDevice[t] < length && track.kinds[nextDevice[t]]->runBatch == nullptr)
                track.runDevice(nextDevice[t]++, frames);
            if (nextDevice[t] < length) ++ready[static_cast<int>(track.kinds[nextDevice[t]]->id)];
        }
        int best = 0;
        for (int k = 1; k < kDeviceKindCount; ++k)
            if (ready[k] > ready[best] ||
                (ready[k] == ready[best] && kinds[k].cost > kinds[best].cost))
                best = k;
        if (ready[best] == 0) return;
        const DeviceKind& kind = kinds[best];
        std::array<Device*, DeviceKind::kMaxBatch> devices;
        std::array<float**, DeviceKind::kMaxBatch> buffers;
        int batch = 0;
        for (int t : share.tracks) {
            Track& track = *song.tracks[t];
            const int d = nextDevice[t];
            if (d >= static_cast<int>(track.devices.size()) || track.kinds[d] != &kind) continue;
            devices[batch] = track.devices[d].get();
            buffers[batch] = track.buffers;
            ++nextDevice[t];
            if (++batch == DeviceKind::kMaxBatch) {
                kind.runBatch(devices.data(), buffers.data(), batch, frames);
                batch = 0;
            }
        }
        if (batch > 0) kind.runBatch(devices.data(), buffers.data(), batch, frames);
    }
}
