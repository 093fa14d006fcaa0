/*
 * Turns facts about a song's tracks into a fixed schedule of levels, takes and batches of like
 * devices. The constructor levels the tracks by their receives, keeps the noise tracks of a level
 * apart and hands the others to takesOf, which groups them by what laneCost says they save
 * together. laneCost simulates the run with batchesOf, which also writes the final batches, so
 * estimate and plan agree. Track objects are read in factsOf alone; the other steps work on
 * TrackFacts, indexed like the tracks.
 */
#include "engine/RenderPlan.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include "devices/DeviceKind.h"
#include "engine/Track.h"

RenderPlan::RenderPlan(const std::vector<TrackFacts>& tracks, int threads) {
    const int count = static_cast<int>(tracks.size());
    std::vector<int> level(count, 0);
    // A later source is heard from its previous block, so it sets no order within this one. Going
    // up through the tracks makes level[source] final when it is read: if track 2 receives from 1
    // and 1 from 0, the levels are 0, 1 and 2.
    for (int t = 0; t < count; ++t)
        for (int source : tracks[t].sources)
            if (source < t) level[t] = std::max(level[t], level[source] + 1);

    // Levels run one after another, so noise drawn in a later level comes after the earlier
    // levels' draws: that is track order only if no track that can draw sits in a higher level
    // than a later such track. Otherwise every track gets a level of its own.
    int highest = 0;
    bool ordered = true;
    for (int t = 0; t < count; ++t) {
        noiseDevices.push_back(tracks[t].noiseDevices);
        if (tracks[t].noiseDevices == 0) continue;
        // Noise tracks 1 and 2 at levels 1 and 0 would draw as 2, 1, so 0 < 1 clears ordered.
        // Equal levels are fine, because noiseTracks is filled in track order.
        if (level[t] < highest) ordered = false;
        highest = std::max(highest, level[t]);
    }
    if (!ordered)
        for (int t = 0; t < count; ++t) level[t] = t;

    // Without tracks max_element returns end(), which must not be dereferenced.
    levels.resize(count == 0 ? 0 : *std::max_element(level.begin(), level.end()) + 1);
    std::vector<std::vector<std::pair<double, int>>> piles(levels.size());
    for (int t = 0; t < count; ++t) {
        if (tracks[t].noiseDevices > 0)
            levels[level[t]].noiseTracks.push_back(t);
        else
            piles[level[t]].push_back({-tracks[t].cost, t});
    }
    for (std::size_t l = 0; l < levels.size(); ++l) {
        std::vector<std::pair<double, int>>& pile = piles[l];
        std::sort(pile.begin(), pile.end());
        levels[l].takes = takesOf(tracks, pile, tracksPerTake(pile.size(), threads));
        levels[l].noiseBatches = batchesOf(tracks, levels[l].noiseTracks);
        for (const std::vector<int>& take : levels[l].takes)
            levels[l].takeBatches.push_back(batchesOf(tracks, take));
    }
}

// Each take starts with the costliest track left and adds, one at a time, the track whose effects
// save the most lane work beside the take's (of equals, the costliest), so that same-kind effects
// meet in full batches. The takes then run the costliest first.
std::size_t RenderPlan::tracksPerTake(std::size_t tracks, int threads) {
    const std::size_t takes = threads <= 1 ? 1 : 2 * static_cast<std::size_t>(threads);
    // With 4 threads, 20 tracks aim at 8 takes: (20 + 7) / 8 gives 3 per take, hence 7 takes. The
    // floor of 1 covers a level without such tracks, where the division gives 0.
    return std::max<std::size_t>(1, (tracks + takes - 1) / takes);
}

std::vector<std::vector<int>> RenderPlan::takesOf(const std::vector<TrackFacts>& tracks,
                                                  std::vector<std::pair<double, int>> pile,
                                                  std::size_t perTake) {
    std::vector<std::pair<double, std::vector<int>>> takes;
    while (!pile.empty()) {
        std::vector<int> take = {pile.front().second};
        double cost = -pile.front().first;
        pile.erase(pile.begin());
        while (take.size() < perTake && !pile.empty()) {
            const double alone = laneCost(tracks, take);
            std::size_t chosen = 0;
            // From minus infinity the first candidate wins even if it saves nothing; the strict
            // comparison below then keeps the costlier one on a tie.
            double mostSaved = -std::numeric_limits<double>::infinity();
            for (std::size_t c = 0; c < pile.size(); ++c) {
                take.push_back(pile[c].second);
                // For two tracks with one device each, of the same kind, cost 3 and 4 devices per
                // job: 3 + 3 apart, 3 together, so 3 is saved.
                const double saved =
                    alone + laneCost(tracks, {pile[c].second}) - laneCost(tracks, take);
                take.pop_back();
                if (saved > mostSaved) {
                    mostSaved = saved;
                    chosen = c;
                }
            }
            take.push_back(pile[chosen].second);
            cost -= pile[chosen].first;
            pile.erase(pile.begin() + static_cast<std::ptrdiff_t>(chosen));
        }
        std::sort(take.begin(), take.end());
        takes.push_back({-cost, std::move(take)});
    }
    std::stable_sort(takes.begin(), takes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<int>> ordered;
    for (auto& take : takes) ordered.push_back(std::move(take.second));
    return ordered;
}

bool RenderPlan::runsInLanes(const DeviceKind& kind) {
    return kind.runBatch != nullptr && kind.batchDevices > 1;
}

std::vector<RenderPlan::Batch> RenderPlan::batchesOf(const std::vector<TrackFacts>& facts,
                                                     const std::vector<int>& tracks) {
    const std::span<const DeviceKind> kinds = DeviceKind::all();
    std::vector<int> next;
    for (int t : tracks) next.push_back(facts[t].noiseDevices);
    std::vector<Batch> batches;
    for (;;) {
        // Each track passes the devices that run alone; then the kind most tracks wait at.
        std::array<int, kDeviceKindCount> ready{};
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const std::vector<const DeviceKind*>& lanes = facts[tracks[i]].lanes;
            const int length = static_cast<int>(lanes.size());
            while (next[i] < length && lanes[next[i]] == nullptr) ++next[i];
            if (next[i] < length) ++ready[static_cast<int>(lanes[next[i]]->id)];
        }
        // Instruments head their chains: their batches come first, so that the tracks of every
        // instrument reach their effects together.
        const auto before = [&](int k, int best) {
            // An instrument that a track waits at beats an effect whatever the counts, even 1
            // against 5; an effect wins only when the instrument has none waiting.
            if (kinds[k].instrument != kinds[best].instrument)
                return kinds[k].instrument ? ready[k] > 0 : ready[best] == 0;
            return ready[k] > ready[best] ||
                   (ready[k] == ready[best] && kinds[k].cost > kinds[best].cost);
        };
        int best = 0;
        for (int k = 1; k < kDeviceKindCount; ++k)
            if (before(k, best)) best = k;
        if (ready[best] == 0) return batches;
        Batch batch;
        batch.kind = &kinds[best];
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const std::vector<const DeviceKind*>& lanes = facts[tracks[i]].lanes;
            // Kinds are compared by address, so lanes must point to the row of DeviceKind::all()
            // that the kind's id names. Any other pointer would match nothing here, no track would
            // advance and the loop would not end.
            if (next[i] >= static_cast<int>(lanes.size()) || lanes[next[i]] != batch.kind) continue;
            batch.tracks.push_back(tracks[i]);
            batch.devices.push_back(next[i]++);
        }
        // A lone device makes no batch, but its track has already moved past it and can join
        // others in the next round.
        if (batch.tracks.size() > 1) batches.push_back(std::move(batch));
    }
}

double RenderPlan::laneCost(const std::vector<TrackFacts>& facts, const std::vector<int>& tracks) {
    double cost = 0.0;
    for (int t : tracks)
        for (std::size_t d = facts[t].noiseDevices; d < facts[t].lanes.size(); ++d)
            if (facts[t].lanes[d] != nullptr) cost += facts[t].lanes[d]->cost;
    for (const Batch& batch : batchesOf(facts, tracks)) {
        const int count = static_cast<int>(batch.tracks.size());
        // The sum above counts each device as running alone. Of 5 devices at 4 per job, (5 + 3) /
        // 4 = 2 jobs remain, so 3 costs come off.
        const int jobs = (count + batch.kind->batchDevices - 1) / batch.kind->batchDevices;
        cost -= (count - jobs) * batch.kind->cost;
    }
    return cost;
}

std::vector<RenderPlan::TrackFacts> RenderPlan::factsOf(
    const std::vector<std::unique_ptr<Track>>& tracks) {
    std::vector<TrackFacts> facts(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const Track& track = *tracks[t];
        for (const Receive& r : track.receives) facts[t].sources.push_back(r.sourceTrack);
        for (int d = 0; d < static_cast<int>(track.devices.size()); ++d) {
            const DeviceKind* kind = track.kinds[d];
            facts[t].cost += kind->cost;
            facts[t].lanes.push_back(runsInLanes(*kind) ? kind : nullptr);
            // Later drawing devices overwrite earlier ones: draws at devices 0 and 2 give 3, with
            // device 1 inside the head although it draws nothing.
            if (track.canDrawNoise(d)) facts[t].noiseDevices = d + 1;
        }
    }
    return facts;
}
