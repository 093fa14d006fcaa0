#pragma once
// Renders the whole song into a 16-bit stereo PCM WAV file in the export's blocks
// (Song::kExportBlockFrames), drawing a 32-cell progress bar on one console line.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class OutputFile;
class Song;

class WavWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WavWriter {
public:
    static constexpr int kBarCells = 32;
    static constexpr int kBlocksPerBarDrawing = 200;
    static constexpr std::size_t kHeaderBytes = 44;

    explicit WavWriter(Song& song) : song(song) {}

    // Frames to render: sampleRate x length rounded to nearest even, cut down to whole blocks.
    static std::int64_t frameCount(int sampleRate, double length);
    // The kHeaderBytes of RIFF/WAVE header for dataBytes bytes of 16-bit stereo samples.
    static std::vector<std::uint8_t> header(int sampleRate, std::uint32_t dataBytes);
    // The bar for a block starting at frame position of frames: "\r[***---...]".
    static std::string progressBar(std::int64_t position, std::int64_t frames);

    // Writes the file through an OutputFile: a regular file is replaced only once everything is
    // written and closed, a device, FIFO or socket gets the bytes as a stream. The target is
    // checked and opened before anything is rendered. Throws WavWriteError (and leaves path as it
    // was) when the file cannot be created or written, or the song is too long for a WAV file.
    void write(const std::string& path);
    // The same into a file already open; throws OutputFileError or WavWriteError.
    void write(OutputFile& file);

    Song& song;

private:
    void checkLength(const std::string& path) const;
};
