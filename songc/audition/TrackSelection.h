#pragma once
// Which tracks a render hears, from --solo and --mute lists of track names. A soloed track
// keeps the tracks it hears through main receives (so a soloed bus keeps its sources) and the
// buses that carry it to the master; every other track is silenced. A muted
// track is silenced even when a solo would keep it. Silenced tracks still run and still feed
// the side-chains (a muted kick still ducks the bass), so that what plays sounds as in the full
// song; they are only left out of what is heard (Track::silenced).
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/SongData.h"

class SelectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TrackSelection {
public:
    // SelectionError naming the option and the unknown name, with the names there are.
    TrackSelection(const SongData& song, const std::vector<std::string>& trackNames,
                   const std::vector<std::string>& solo, const std::vector<std::string>& mute);

    // One flag per track: true when the track is silenced.
    const std::vector<bool>& silenced() const { return flags; }

private:
    std::vector<bool> flags;
};
