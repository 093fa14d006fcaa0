/*
 * Turns the main receives into a graph of tracks and walks it from each soloed track, once towards
 * its sources and once towards its receivers; what neither walk meets is silenced. Mutes are
 * applied last and so win over solos.
 */
#include "songc/audition/TrackSelection.h"

#include <algorithm>

#include "songc/format/SourceValues.h"

namespace {

// The position in trackNames serves as the track's index, so the names must be in track order. The
// match is exact apart from surrounding blanks, and of equal names the first is taken.
int indexOf(const std::vector<std::string>& trackNames, const std::string& given,
            const std::string& option) {
    const std::string name = sourcevalues::trim(given);
    const auto it = std::find(trackNames.begin(), trackNames.end(), name);
    if (it != trackNames.end()) return static_cast<int>(it - trackNames.begin());
    std::string known;
    for (const std::string& n : trackNames) known += (known.empty() ? "" : ", ") + n;
    throw SelectionError(option + ": the song has no track named '" + name + "'; its tracks are " +
                         known);
}

// Marks every track reachable from start along the edges (a track's list of neighbours).
void reach(int start, const std::vector<std::vector<int>>& edges, std::vector<bool>& marked) {
    std::vector<int> pending{start};
    while (!pending.empty()) {
        const int t = pending.back();
        pending.pop_back();
        // Ends the walk on a cycle of receives, and spares a second visit to what an earlier solo
        // has marked.
        if (marked[t]) continue;
        marked[t] = true;
        for (int next : edges[t]) pending.push_back(next);
    }
}

}  // namespace

TrackSelection::TrackSelection(const SongData& song, const std::vector<std::string>& trackNames,
                               const std::vector<std::string>& solo,
                               const std::vector<std::string>& mute) {
    const int count = static_cast<int>(song.tracks.size());
    flags.assign(count, false);
    // The same edges in both directions: sources lists what a track hears, receivers who hears it.
    std::vector<std::vector<int>> sources(count), receivers(count);
    for (int t = 0; t < count; ++t)
        for (const Receive& r : song.tracks[t].receives) {
            // A side-chain feed is not heard, and goes on whatever is silenced.
            if (r.sourceTrack < 0 || r.sourceTrack >= count ||
                r.destChannel == static_cast<int>(ReceiveChannel::SideChain))
                continue;
            sources[t].push_back(r.sourceTrack);
            receivers[r.sourceTrack].push_back(t);
        }
    if (!solo.empty()) {
        // The two walks need separate marks: in a shared list the soloed track would already be
        // marked when the second walk starts, and that walk would end there. With kick and bass
        // both feeding a bus, soloing kick keeps kick and the bus, but not bass, since the walk
        // down never turns back up.
        std::vector<bool> upstream(count, false), downstream(count, false);
        for (const std::string& name : solo) {
            const int t = indexOf(trackNames, name, "--solo");
            reach(t, sources, upstream);
            reach(t, receivers, downstream);
        }
        for (int t = 0; t < count; ++t) flags[t] = !upstream[t] && !downstream[t];
        // The master is the last track, and is kept even when no receive links it to the solo.
        if (count > 0) flags[count - 1] = false;  // the master carries whatever is soloed
    }
    for (const std::string& name : mute) flags[indexOf(trackNames, name, "--mute")] = true;
}
