/*
 * Exports a song by rendering runs of blocks, turning each run into little-endian bytes and
 * writing it before the next is rendered. The header goes out first with its final sizes, which
 * works because the frame count is fixed before rendering. Writing by path opens the file, hands
 * it to the other overload and turns file errors into WavWriteError. An exception on the way skips
 * commit().
 */
#include "io/WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "engine/Song.h"
#include "io/OutputFile.h"
#include "io/RiffWave.h"

std::int64_t WavWriter::frameCount(int sampleRate, double length) {
    const double product = static_cast<double>(sampleRate) * length;
    // The negated test also catches NaN, which a plain product <= 0.0 would let through.
    if (!(product > 0.0)) return 0;
    const std::int64_t frames = std::llrint(product);
    return frames / Song::kExportBlockFrames * Song::kExportBlockFrames;
}

std::vector<std::uint8_t> WavWriter::header(int sampleRate, std::uint32_t dataBytes) {
    return RiffWave::header(RiffWave::sampleFormat(RiffWave::kPcm, 2, sampleRate, 2), std::nullopt,
                            dataBytes);
}

std::string WavWriter::progressBar(std::int64_t position, std::int64_t frames) {
    // Position 0 still fills one cell, since i <= 0 holds for the first. Halfway, 15.5 rounds to
    // 16 and fills 17 cells. frames must not be 0.
    const double cells = std::nearbyint(static_cast<double>(position) / frames * 31.0);
    std::string bar = "\r[";
    for (int i = 0; i < kBarCells; ++i) bar += i <= cells ? '*' : '-';
    bar += ']';
    return bar;
}

void WavWriter::write(const std::string& path) {
    // Checked before the file is opened; the overload checks again for callers that bring their
    // own file.
    checkLength(path);
    try {
        OutputFile file(path);
        write(file);
    } catch (const OutputFileError& e) {
        throw WavWriteError(e.what());
    }
}

void WavWriter::checkLength(const std::string& path) const {
    const std::int64_t dataBytes = frameCount(song.sampleRate, song.length) * 4;
    // 36 is the 44-byte header less the 8 bytes the RIFF size leaves out, so at most 1073741814
    // frames pass.
    if (dataBytes + 36 > std::numeric_limits<std::uint32_t>::max())
        throw WavWriteError("cannot export \"" + path + "\": " + std::to_string(dataBytes / 4) +
                            " frames do not fit the 4 GiB size fields of a WAV file");
}

void WavWriter::write(OutputFile& file) {
    checkLength(file.path());
    const std::int64_t frames = frameCount(song.sampleRate, song.length);
    const std::vector<std::uint8_t> bytesBefore =
        header(song.sampleRate, static_cast<std::uint32_t>(frames * 4));
    file.write(bytesBefore.data(), bytesBefore.size());

    // The blocks of a run of kBlocksPerBarDrawing render in one call, so that the render threads
    // can overlap them; once they are written, the bar of the run's first block is drawn.
    constexpr int kRunFrames = kBlocksPerBarDrawing * Song::kExportBlockFrames;
    std::vector<std::int16_t> values(2 * static_cast<std::size_t>(kRunFrames));
    std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(kRunFrames));
    for (std::int64_t position = 0; position < frames; position += kRunFrames) {
        // The last run may be shorter, but frames is a multiple of the block size, so the division
        // into blocks below leaves no remainder.
        const int runFrames =
            static_cast<int>(std::min<std::int64_t>(kRunFrames, frames - position));
        song.renderBlocks(values.data(), Song::kExportBlockFrames,
                          runFrames / Song::kExportBlockFrames);
        // The cast keeps the bit pattern: -2 becomes 0xFFFE and is stored as FE FF.
        for (int i = 0; i < 2 * runFrames; ++i)
            RiffWave::put16(bytes.data() + 2 * i, static_cast<std::uint16_t>(values[i]));
        file.write(bytes.data(), 4 * static_cast<std::size_t>(runFrames));
        std::fputs(progressBar(position, frames).c_str(), stdout);
        std::fflush(stdout);
    }
    file.commit();
}
