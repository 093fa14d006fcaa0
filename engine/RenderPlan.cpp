#include "engine/RenderPlan.h"

#include <algorithm>
#include <utility>

#include "devices/DeviceKind.h"
#include "engine/Track.h"

RenderPlan::RenderPlan(const std::vector<TrackFacts>& tracks) {
    const int count = static_cast<int>(tracks.size());
    std::vector<int> level(count, 0);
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
        if (level[t] < highest) ordered = false;
        highest = std::max(highest, level[t]);
    }
    if (!ordered)
        for (int t = 0; t < count; ++t) level[t] = t;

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
        for (std::size_t first = 0; first < pile.size(); first += kTracksPerTake) {
            std::vector<int> take;
            for (std::size_t m = first; m < std::min(pile.size(), first + kTracksPerTake); ++m)
                take.push_back(pile[m].second);
            std::sort(take.begin(), take.end());
            levels[l].takes.push_back(std::move(take));
        }
    }
}

std::vector<RenderPlan::TrackFacts> RenderPlan::factsOf(
    const std::vector<std::unique_ptr<Track>>& tracks) {
    std::vector<TrackFacts> facts(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const Track& track = *tracks[t];
        for (const Receive& r : track.receives) facts[t].sources.push_back(r.sourceTrack);
        for (int d = 0; d < static_cast<int>(track.devices.size()); ++d) {
            facts[t].cost += track.kinds[d]->cost;
            if (track.canDrawNoise(d)) facts[t].noiseDevices = d + 1;
        }
    }
    return facts;
}
