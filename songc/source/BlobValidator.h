#pragma once
// Checks a song blob the way the player's loader does: the record format and its limits, then
// every chunk applied to a device of its kind (where this build has the kind).
#include <cstdint>
#include <vector>

#include "engine/SongData.h"

// Throws SongFormatError naming the track, the record and the byte offset.
SongData validateBlob(const std::vector<std::uint8_t>& blob);
