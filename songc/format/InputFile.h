#pragma once
// Reads an input of songc whole: a source, a blob or a MIDI file. Only a regular file of at most
// a stated size is read, checked with fstat on the opened file itself, so that a link to
// /dev/zero, a FIFO or a file swapped in after a check is refused rather than read without end.
#include <cstdint>
#include <stdexcept>
#include <string>

class InputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InputFile {
public:
    static constexpr std::uint64_t kMaxSourceBytes = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kMaxBlobBytes = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kMaxMidiBytes = std::uint64_t{64} << 20;

    // The file's bytes. kind names what the file should be in messages ("song source"); the
    // message of an InputFileError leaves out the path, which the caller places.
    static std::string read(const std::string& path, std::uint64_t maxBytes,
                            const std::string& kind);
};
