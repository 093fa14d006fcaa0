/*
 * Exports a song to a WAV file block by block, with its own header layout and its own temporary
 * file. write() first rejects a song too long for the format and a target that is a folder, then
 * writes the header with its final sizes, then renders, converts and writes each block. The
 * samples gather under a temporary name, and only finish() renames that to the target. An
 * exception before then unwinds through the TemporaryFile destructor, which removes the partial
 * file.
 */
#include "player/WavWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/Song.h"

namespace {
// Stores the lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

std::string systemReason(int error) { return std::strerror(error); }

// The temporary file being written; removed unless it has been renamed over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        const auto slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        // The name stays in the target's folder, since rename cannot cross file systems:
        // "out/a.wav" leads to "out/.a.wav.partial-XXXXXX", whose X mkstemp replaces in place.
        std::vector<char> name(folder.begin(), folder.end());
        const std::string pattern = "." + base + ".partial-XXXXXX";
        name.insert(name.end(), pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0)
            throw WavWriteError("cannot create \"" + target + "\": " + systemReason(errno));
        path = name.data();
        // mkstemp creates the file for its owner only; a WAV file gets the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        // From here the stream owns the descriptor, and fclose closes both.
        file = fdopen(fd, "wb");
        if (file == nullptr) {
            // errno is kept before close and unlink can change it. The cleanup is done by hand
            // because a constructor that throws gets no destructor call.
            const int error = errno;
            close(fd);
            unlink(path.c_str());
            throw WavWriteError("cannot create \"" + target + "\": " + systemReason(error));
        }
    }
    ~TemporaryFile() {
        // file is null once finish() has closed it, so it is not closed twice.
        if (file != nullptr) std::fclose(file);
        if (!renamed) unlink(path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(const void* data, std::size_t bytes, const std::string& target) {
        // With an item size of 1 the result counts bytes, so a smaller number means failure. The
        // stream buffers, so a full disk may show only in finish().
        if (std::fwrite(data, 1, bytes, file) != bytes)
            throw WavWriteError("cannot write \"" + target + "\": " + systemReason(errno));
    }
    void finish(const std::string& target) {
        // fflush hands the stream's buffer to the system and fsync then forces it to disk; fsync
        // alone would miss bytes still in the buffer.
        if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
            const int error = errno;
            throw WavWriteError("cannot write \"" + target + "\": " + systemReason(error));
        }
        const int result = std::fclose(file);
        // fclose gives up the stream even when it fails, so the pointer is cleared before the
        // result is looked at.
        file = nullptr;
        if (result != 0)
            throw WavWriteError("cannot write \"" + target + "\": " + systemReason(errno));
        if (std::rename(path.c_str(), target.c_str()) != 0)
            throw WavWriteError("cannot replace \"" + target + "\": " + systemReason(errno));
        // Set last: if any step above throws, the destructor still removes the temporary file.
        renamed = true;
    }

private:
    std::string path;
    std::FILE* file = nullptr;
    bool renamed = false;
};
}  // namespace

std::int64_t WavWriter::frameCount(int sampleRate, double length) {
    const double product = static_cast<double>(sampleRate) * length;
    // Written as a negation so that NaN gives 0 frames too, as zero and negative lengths do.
    if (!(product > 0.0)) return 0;
    const std::int64_t frames = std::llrint(product);
    // The integer division drops a last partial block, so the render loop only meets full ones.
    return frames / kBlockFrames * kBlockFrames;
}

// header must have room for 44 bytes, as the offsets are fixed.
void WavWriter::makeHeader(std::uint8_t* header, int sampleRate, std::uint32_t dataBytes) {
    std::memcpy(header, "RIFF", 4);
    // The RIFF size covers all that follows it: 36 more header bytes and the samples.
    put32(header + 4, dataBytes + 36);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, 2);
    put32(header + 24, static_cast<std::uint32_t>(sampleRate));
    // A frame is two 2-byte samples, 4 bytes, so 48000 Hz gives 192000 bytes per second.
    put32(header + 28, static_cast<std::uint32_t>(sampleRate) * 4);
    put16(header + 32, 4);
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
}

std::string WavWriter::progressBar(std::int64_t position, std::int64_t frames) {
    // The scale ends at 31 because cell 0 is filled from the start: position 0 draws one star, and
    // a quarter of the way 7.75 rounds to 8 and draws nine. frames must be above 0, which holds
    // inside the render loop.
    const double cells = std::nearbyint(static_cast<double>(position) / frames * 31.0);
    std::string bar = "\r[";
    for (int i = 0; i < kBarCells; ++i) bar += i <= cells ? '*' : '-';
    bar += ']';
    return bar;
}

void WavWriter::write(const std::string& path) {
    const std::int64_t frames = frameCount(song.sampleRate, song.length);
    const std::int64_t dataBytes = frames * 4;
    // Compared in 64 bits before the narrowing below, so the size fields cannot wrap.
    if (dataBytes + 36 > std::numeric_limits<std::uint32_t>::max())
        throw WavWriteError("cannot export \"" + path + "\": " + std::to_string(frames) +
                            " frames do not fit the 4 GiB size fields of a WAV file");

    // A folder at the target would only be found at the final rename, after the whole render.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        throw WavWriteError("cannot replace \"" + path + "\": " + systemReason(EISDIR));

    TemporaryFile file(path);
    std::uint8_t header[kHeaderBytes];
    makeHeader(header, song.sampleRate, static_cast<std::uint32_t>(dataBytes));
    file.write(header, sizeof header, path);

    std::int16_t values[2 * kBlockFrames];
    std::uint8_t bytes[4 * kBlockFrames];
    // Starting at 0 draws the bar on the first block; after that it is drawn once every
    // kBlocksPerBarDrawing blocks.
    int countdown = 0;
    for (std::int64_t position = 0; position < frames; position += kBlockFrames) {
        song.renderSamples(values, 2 * kBlockFrames);
        // Two values per frame; the cast keeps the bits, so -1 is stored as FF FF.
        for (int i = 0; i < 2 * kBlockFrames; ++i)
            put16(bytes + 2 * i, static_cast<std::uint16_t>(values[i]));
        file.write(bytes, sizeof bytes, path);
        if (--countdown <= 0) {
            std::fputs(progressBar(position, frames).c_str(), stdout);
            std::fflush(stdout);
            countdown = kBlocksPerBarDrawing;
        }
    }
    // Reached only when every block has been written; a song of 0 frames ends up as a header
    // alone.
    file.finish(path);
}
