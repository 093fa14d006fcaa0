#include "engine/BlockScheduler.h"

#include <array>
#include <span>

#include "devices/DeviceKind.h"
#include "engine/Song.h"
#include "engine/Track.h"

BlockScheduler::BlockScheduler(Song& song, int threads)
    : song(song),
      pool(threads),
      plan(RenderPlan::factsOf(song.tracks)),
      nextTake(std::make_unique<std::atomic<int>[]>(plan.levels.size())),
      nextDevice(song.tracks.size(), 0) {}

BlockScheduler::~BlockScheduler() = default;

void BlockScheduler::render(int frames) {
    blockFrames = frames;
    for (std::size_t t = 0; t < song.tracks.size(); ++t) {
        song.tracks[t]->prepare(frames);
        nextDevice[t] = 0;
    }
    for (std::size_t l = 0; l < plan.levels.size(); ++l)
        nextTake[l].store(0, std::memory_order_relaxed);
    pool.run(&BlockScheduler::renderShare, this);
    for (auto& track : song.tracks) track->keepPreviousBlock(frames);
}

void BlockScheduler::renderShare(void* context, int thread) {
    static_cast<BlockScheduler*>(context)->renderLevels(thread);
}

void BlockScheduler::renderLevels(int thread) {
    for (std::size_t l = 0; l < plan.levels.size(); ++l) {
        const RenderPlan::Level& level = plan.levels[l];
        if (thread == 0) runShare(level.noiseTracks);
        const int takes = static_cast<int>(level.takes.size());
        for (int take = nextTake[l].fetch_add(1, std::memory_order_relaxed); take < takes;
             take = nextTake[l].fetch_add(1, std::memory_order_relaxed))
            runShare(level.takes[take]);
        if (l + 1 < plan.levels.size()) pool.barrier();
    }
}

void BlockScheduler::runShare(const std::vector<int>& tracks) {
    const int frames = blockFrames;
    for (int t : tracks) song.tracks[t]->mix(frames);
    // The heads of the chains that can draw noise, one track after another.
    for (int t : tracks) {
        for (int d = 0; d < plan.noiseDevices[t]; ++d) song.tracks[t]->runDevice(d, frames);
        nextDevice[t] = plan.noiseDevices[t];
    }
    runBatches(tracks);
    for (int t : tracks) song.tracks[t]->finish(frames);
}

void BlockScheduler::runBatches(const std::vector<int>& tracks) {
    const int frames = blockFrames;
    const std::span<const DeviceKind> kinds = DeviceKind::all();
    for (;;) {
        // Each track runs its chain up to a device that can run side by side with others; then
        // the kind most tracks wait at (the costliest of equals) runs for all of them at once.
        std::array<int, kDeviceKindCount> ready{};
        for (int t : tracks) {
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
        for (int t : tracks) {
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
