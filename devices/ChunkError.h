#pragma once
// Thrown by a device's setChunk while a song loads when the chunk is malformed; the loader adds
// where the chunk stands in the song. Never thrown while rendering.
#include <stdexcept>
#include <string>

class ChunkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
