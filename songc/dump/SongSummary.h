#pragma once
// The human-readable views of a song: the summary of `songc info` and the routing graph of
// `songc graph` in Graphviz DOT.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/SongData.h"

// trackNames may be empty (a blob has none); tracks are then called by their index.
std::string songInfo(const SongData& song, std::size_t byteSize,
                     const std::vector<std::string>& trackNames);
std::string songGraph(const SongData& song, const std::vector<std::string>& trackNames);
