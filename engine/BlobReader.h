#pragma once
// Reads and validates a song blob. Nothing past the given size is ever read; every limit the
// engine relies on is checked, and a violation throws SongFormatError naming the track, the
// record and the byte offset.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/SongData.h"

class BlobReader {
public:
    BlobReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    SongData read();

private:
    std::int32_t readInt(const char* what);
    std::uint8_t readByte(const char* what);
    float readFloat(const char* what);
    double readDouble(const char* what);
    void need(std::size_t bytes, const char* what);
    // A count that must be >= 0 and whose records (at least minRecordBytes each) fit the blob.
    int readCount(const char* what, std::size_t minRecordBytes);
    [[noreturn]] void fail(const std::string& message, std::size_t at);
    TrackRecord readTrack(int trackCount);
    // Refuses a song whose delay lines could outgrow DelayMemory::kMaxSongBytes while playing.
    void checkDelayMemory(const SongData& song);

    const std::uint8_t* data;
    std::size_t size;
    std::size_t cursor = 0;
    long long devicesSoFar = 0;
    std::string where;  // "track 3, event 12" while reading a record
};
