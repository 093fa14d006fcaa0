#pragma once
// Serialises song records into the blob format read by BlobReader.
#include <cstdint>
#include <vector>

#include "engine/SongData.h"

class BlobWriter {
public:
    static std::vector<std::uint8_t> write(const SongData& song);
};
