// How full the effects' batches of the embedded song are under its render plan: per kind, how
// many runBatch calls take 1, 2, 3, ... devices, and how many lane jobs those calls make with
// 1, 2, ... devices each (a job holds up to the kind's batchDevices). A device that runs alone
// counts as a call of 1. The plan is the same for every block, so these are the counts of one
// block. Each take is listed with its cost, in the kinds' units. Usage: songsynth_batch_fill
// [threads]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "devices/DeviceKind.h"
#include "engine/BlockScheduler.h"
#include "engine/RenderPlan.h"
#include "engine/Song.h"
#include "engine/Track.h"
#include "song/SongBlob.h"

namespace {

constexpr int kColumns = 8;  // the last column counts every size from kColumns up

using Counts = std::array<std::array<int, kColumns + 1>, kDeviceKindCount>;

void add(Counts& counts, const DeviceKind& kind, int devices) {
    ++counts[static_cast<int>(kind.id)][std::min(devices, kColumns)];
}

void print(const char* title, const Counts& counts) {
    std::printf("%s\n%-12s", title, "kind");
    for (int n = 1; n <= kColumns; ++n) std::printf(" %4d%s", n, n == kColumns ? "+" : " ");
    std::printf("\n");
    for (const DeviceKind& kind : DeviceKind::all()) {
        const auto& row = counts[static_cast<int>(kind.id)];
        int total = 0;
        for (int n : row) total += n;
        if (total == 0) continue;
        std::printf("%-12s", kind.name);
        for (int n = 1; n <= kColumns; ++n) std::printf(" %4d ", row[n]);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The plan depends on the render threads: one by default, or the count given.
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const Song song(songBlob, static_cast<std::size_t>(songBlobSize), nullptr, threads);
    const RenderPlan& plan = song.scheduler->renderPlan();
    const std::vector<RenderPlan::TrackFacts> facts = RenderPlan::factsOf(song.tracks);
    Counts calls{};
    Counts jobs{};
    double laneCost = 0.0;
    const auto count = [&](const std::vector<int>& tracks,
                           const std::vector<RenderPlan::Batch>& batches) {
        laneCost += RenderPlan::laneCost(facts, tracks);
        std::vector<std::vector<bool>> batched(facts.size());
        for (int t : tracks) batched[t].assign(facts[t].lanes.size(), false);
        for (const RenderPlan::Batch& batch : batches) {
            const int n = static_cast<int>(batch.tracks.size());
            add(calls, *batch.kind, n);
            const int per = batch.kind->batchDevices;
            for (int first = 0; first < n; first += per)
                add(jobs, *batch.kind, std::min(per, n - first));
            for (int m = 0; m < n; ++m) batched[batch.tracks[m]][batch.devices[m]] = true;
        }
        // The effects past the noise heads that run alone.
        for (int t : tracks) {
            const Track& track = *song.tracks[t];
            for (int d = facts[t].noiseDevices; d < static_cast<int>(track.kinds.size()); ++d) {
                if (track.kinds[d]->instrument || batched[t][d]) continue;
                add(calls, *track.kinds[d], 1);
                add(jobs, *track.kinds[d], 1);
            }
        }
    };
    for (std::size_t l = 0; l < plan.levels.size(); ++l) {
        const RenderPlan::Level& level = plan.levels[l];
        std::printf("level %zu: noise tracks", l);
        for (int t : level.noiseTracks) std::printf(" %d", t);
        std::printf(", takes");
        for (const std::vector<int>& take : level.takes) {
            double cost = 0.0;
            std::printf(" [");
            for (int t : take) {
                std::printf("%s%d", t == take.front() ? "" : " ", t);
                cost += facts[t].cost;
            }
            std::printf("] %.1f", cost);
        }
        std::printf("\n");
        count(level.noiseTracks, level.noiseBatches);
        for (std::size_t take = 0; take < level.takes.size(); ++take)
            count(level.takes[take], level.takeBatches[take]);
    }
    print("runBatch calls per kind, by devices in the call:", calls);
    print("lane jobs per kind, by devices in the job:", jobs);
    std::printf("lane work of a frame, in the kinds' cost units: %.1f\n", laneCost);
    return 0;
}
