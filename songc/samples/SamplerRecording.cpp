/*
 * Loads audio into GSM 06.10 recordings and writes them back as WAV files. load() first tries
 * readGsmWav(), which copies the chunks of a file that is already GSM 06.10; other files go
 * through readPcm(), decodePcm() and encode(). loadMemory() joins that path at decodePcm(), with a
 * MemoryFile in place of a descriptor. Decoding mixes to mono before it resamples, because the
 * resampler is run with one channel. Failures found here are thrown as RecordingError with the
 * path or name where one is known.
 */
#include "songc/samples/SamplerRecording.h"

#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "devices/instruments/SamplerChunk.h"
#include "io/OutputFile.h"
#include "io/RiffWave.h"
#include "songc/samples/GsmEncoder.h"

namespace {

constexpr int kExtraBytes = 2;  // cbSize of a GSM 06.10 format: the samples per block
// Decoded values (frames times channels) a sample may announce: 32 times the largest file.
constexpr sf_count_t kMaxDecodedValues = 32 * SamplerRecording::kMaxFileBytes / 2;

// An open sound file, checked to be a regular file of a size the compiler can hold.
class SoundFile {
public:
    // Opens first and then examines the descriptor rather than the path, so the file that was
    // checked is the one that is read, even if the path is replaced meanwhile.
    explicit SoundFile(const std::string& path) {
        // Not blocking: a FIFO must be refused, not waited on.
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw RecordingError("cannot open '" + path + "': " + std::strerror(errno));
        struct stat status {};
        // The reason text is built before fail() closes the descriptor, so that close cannot
        // change the errno it reports.
        if (fstat(fd, &status) != 0) fail(path, std::strerror(errno));
        if (S_ISDIR(status.st_mode)) fail(path, "it is a folder, not a sound file");
        if (!S_ISREG(status.st_mode))
            fail(path, "it is not a regular file (a device, FIFO or socket)");
        if (status.st_size > SamplerRecording::kMaxFileBytes)
            fail(path, std::to_string(status.st_size) + " bytes exceed the limit of " +
                           std::to_string(SamplerRecording::kMaxFileBytes >> 20) +
                           " MiB for a sample");
        size = static_cast<std::size_t>(status.st_size);
    }
    // Closes the descriptor once, which is why copying is ruled out below: two copies would close
    // the same number.
    ~SoundFile() { close(fd); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // The whole file; a file that grew since it was checked is cut at its checked size.
    std::vector<std::uint8_t> bytes(const std::string& path) const {
        std::vector<std::uint8_t> out(size);
        std::size_t done = 0;
        while (done < size) {
            // pread may return fewer bytes than asked, so the loop goes on from what it has; a
            // call interrupted by a signal is simply repeated.
            const ssize_t got = pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                throw RecordingError("cannot read '" + path + "': " + std::strerror(errno));
            // End of file before the checked size means the file shrank; the result is then cut to
            // what was read.
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        out.resize(done);
        return out;
    }

    // Public so that readPcm() can lend it to libsndfile; it still belongs to this object.
    int fd = -1;
    std::size_t size = 0;

private:
    // For use in the constructor only: when a constructor throws, the destructor does not run, so
    // the descriptor has to be closed here.
    [[noreturn]] void fail(const std::string& path, const std::string& reason) {
        close(fd);
        throw RecordingError("cannot use '" + path + "' as a sample: " + reason);
    }
};

// A file held in memory, read through libsndfile's virtual I/O.
struct MemoryFile {
    // Borrowed: the bytes, and this object itself, must outlive the SNDFILE that reads through
    // them.
    const std::uint8_t* data;
    sf_count_t size;
    sf_count_t position = 0;

    static sf_count_t length(void* self) { return static_cast<MemoryFile*>(self)->size; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        MemoryFile& f = *static_cast<MemoryFile*>(self);
        // SEEK_SET counts from 0. With 100 bytes, SEEK_END and an offset of -8 give 92; a target
        // outside the data is clamped to 0 or to the size.
        const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.size : 0;
        f.position = std::clamp<sf_count_t>(base + offset, 0, f.size);
        return f.position;
    }
    static sf_count_t read(void* out, sf_count_t count, void* self) {
        MemoryFile& f = *static_cast<MemoryFile*>(self);
        // At position 90 of 100, a request for 20 bytes yields 10, and at the end it yields 0,
        // which libsndfile takes as end of file.
        const sf_count_t n = std::clamp<sf_count_t>(f.size - f.position, 0, count);
        std::memcpy(out, f.data + f.position, static_cast<std::size_t>(n));
        f.position += n;
        return n;
    }
    // The file is opened for reading only; the callback fills its slot and accepts no bytes.
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* self) { return static_cast<MemoryFile*>(self)->position; }
};

// The fmt and data chunks of a RIFF/WAVE file whose format tag is GSM 06.10; false for any
// other file.
bool readGsmWav(const std::string& path, const std::vector<std::uint8_t>& file,
                SamplerRecording& recording) {
    // The size test comes first because the comparisons read the 12 bytes of the RIFF header.
    // Chunks start right after it.
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    const std::uint8_t* fmt = nullptr;
    std::size_t fmtSize = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
    std::size_t at = 12;
    // A chunk needs its 8-byte header, four for the name and four for the size, to be looked at.
    while (at + 8 <= file.size()) {
        const std::size_t size = RiffWave::get32(file.data() + at + 4);
        const std::size_t body = at + 8;
        // A chunk may announce more than the file holds: with 1000 announced and 600 left, 600 are
        // used. This keeps the pointers below within the file.
        const std::size_t available = std::min(size, file.size() - body);
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0) {
            fmt = file.data() + body;
            fmtSize = available;
        } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
            data = file.data() + body;
            dataSize = available;
        }
        // RIFF chunks start at even offsets, so a 65-byte chunk is followed by a pad byte and the
        // walk moves on by 66. The announced size is used, so a cut chunk ends the loop.
        at = body + size + (size & 1);
    }
    // Up to here, false sends the caller on to libsndfile. From here on the file has declared
    // itself GSM 06.10, so a defect is an error rather than a reason to try another reader.
    if (fmt == nullptr || fmtSize < 2 || RiffWave::get16(fmt) != SamplerChunk::kGsm610FormatTag)
        return false;
    if (fmtSize < SamplerChunk::kBaseFormatBytes)
        throw RecordingError("'" + path + "': GSM 06.10 format chunk of " +
                             std::to_string(fmtSize) + " bytes is too short");
    // In a WAVEFORMATEX, byte 16 holds the count of extra bytes and byte 12 the block size.
    const std::size_t extra = RiffWave::get16(fmt + 16);
    if (fmtSize < SamplerChunk::kBaseFormatBytes + extra)
        throw RecordingError("'" + path + "': format chunk announces " + std::to_string(extra) +
                             " extra bytes it does not hold");
    if (data == nullptr) throw RecordingError("'" + path + "' has no data chunk");
    // Some writers count the RIFF pad byte into the data chunk's size: one byte beyond the
    // last whole block is not data.
    const std::size_t blockAlign = RiffWave::get16(fmt + 12);
    // With 65-byte blocks, 651 bytes leave a remainder of 1 and become 650. The test for 0 guards
    // the division; a larger remainder is left for the caller to judge.
    if (blockAlign > 0 && dataSize % blockAlign == 1) --dataSize;
    // Copies, because fmt and data point into the caller's buffer, which load() keeps only for the
    // length of this call.
    recording.format.assign(fmt, fmt + SamplerChunk::kBaseFormatBytes + extra);
    recording.data.assign(data, data + dataSize);
    recording.converted = false;
    return true;
}

std::vector<float> resample(const std::vector<float>& in, int fromRate, int toRate) {
    const double ratio = static_cast<double>(toRate) / fromRate;
    // Room for the expected length and a little more: 1000 samples from 22050 to 44100 Hz get 2016
    // places. The resampler reports how many it filled, and the vector is cut to that.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(in.size() * ratio)) + 16);
    SRC_DATA job{};
    job.data_in = in.data();
    job.input_frames = static_cast<long>(in.size());
    job.data_out = out.data();
    job.output_frames = static_cast<long>(out.size());
    job.src_ratio = ratio;
    const int error = src_simple(&job, SRC_SINC_BEST_QUALITY, 1);
    if (error != 0) throw RecordingError(std::string("resampling failed: ") + src_strerror(error));
    out.resize(static_cast<std::size_t>(job.output_frames_gen));
    return out;
}

}  // namespace

// Bytes 4 to 7 of the format hold the rate; a format too short to have one gives 0.
int SamplerRecording::sampleRate() const {
    return format.size() >= 8 ? static_cast<int>(RiffWave::get32(format.data() + 4)) : 0;
}

// Divides before multiplying, so bytes after the last whole block do not count: 700 bytes are 10
// blocks, or 3200 samples.
int SamplerRecording::sampleCount() const {
    return static_cast<int>(data.size() / GsmEncoder::kBlockBytes) * GsmEncoder::kBlockSamples;
}

std::vector<std::int16_t> SamplerRecording::readPcm(const std::string& path, int sampleRate) {
    const SoundFile checked(path);
    SF_INFO info{};
    // SF_FALSE leaves the descriptor to checked, which closes it after decodePcm() has closed the
    // SNDFILE.
    SNDFILE* file = sf_open_fd(checked.fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr)
        throw RecordingError("cannot read '" + path + "': " + sf_strerror(nullptr));
    return decodePcm(file, info, path, sampleRate);
}

SamplerRecording SamplerRecording::loadMemory(const std::uint8_t* data, std::size_t size,
                                              const std::string& name, int sampleRate) {
    // A local is enough here: decodePcm() is done with the handle before this function returns.
    MemoryFile memory{data, static_cast<sf_count_t>(size)};
    SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                     &MemoryFile::tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (file == nullptr)
        throw RecordingError("cannot read '" + name + "': " + sf_strerror(nullptr));
    return encode(decodePcm(file, info, name, sampleRate), sampleRate);
}

std::vector<std::int16_t> SamplerRecording::decodePcm(SNDFILE* file, const SF_INFO& info,
                                                      const std::string& path, int sampleRate) {
    // A compressed file decodes to more than its size, but a header's frame count is not
    // trusted beyond a generous ratio.
    if (info.channels <= 0 || info.frames < 0 || info.frames > kMaxDecodedValues / info.channels) {
        sf_close(file);
        throw RecordingError("'" + path + "' announces " + std::to_string(info.frames) +
                             " frames of " + std::to_string(info.channels) +
                             " channels, more than a sample may hold");
    }
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    if (got != info.frames) throw RecordingError("'" + path + "' ends before its announced length");

    std::vector<float> mono(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // The mean of the channels, not their sum, so that loud channels do not leave the range:
        // 0.5 and -0.25 give 0.125.
        double sum = 0.0;
        for (int c = 0; c < info.channels; ++c) sum += frames[i * info.channels + c];
        mono[i] = static_cast<float>(sum / info.channels);
    }
    if (info.samplerate != sampleRate) mono = resample(mono, info.samplerate, sampleRate);

    // libsndfile scales 16-bit PCM by 1/32768, so 16-bit input comes back unchanged.
    std::vector<std::int16_t> pcm(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        // Full scale 1.0 becomes 32768, one more than 16 bits hold, and resampling can overshoot
        // too. Clamping comes before the conversion so that peaks stay at the limit.
        const double v = std::clamp(static_cast<double>(mono[i]) * 32768.0, -32768.0, 32767.0);
        pcm[i] = static_cast<std::int16_t>(std::lrint(v));
    }
    return pcm;
}

SamplerRecording SamplerRecording::encode(const std::vector<std::int16_t>& pcm, int sampleRate) {
    SamplerRecording r;
    r.converted = true;
    r.data = GsmEncoder::encode(pcm);
    // The byte rate below is multiplied in 64 bits and divided last: 22050 Hz gives 4478.
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    // Mono; bytes per second rounded down as the format's consumers expect (8957 at 44100 Hz);
    // no bits per sample.
    r.format = RiffWave::format(
        SamplerChunk::kGsm610FormatTag, 1, rate,
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * GsmEncoder::kBlockBytes /
                                   GsmEncoder::kBlockSamples),
        GsmEncoder::kBlockBytes, 0);
    // The count must match what follows it: one 16-bit value, the samples per block.
    RiffWave::append16(r.format, kExtraBytes);
    RiffWave::append16(r.format, GsmEncoder::kBlockSamples);
    return r;
}

SamplerRecording SamplerRecording::load(const std::string& path, int sampleRate) {
    SamplerRecording r;
    // Trying this first keeps GSM data from being decoded and encoded again. The temporary
    // SoundFile closes its descriptor before readPcm() opens and checks the path anew.
    if (readGsmWav(path, SoundFile(path).bytes(path), r)) return r;
    return encode(readPcm(path, sampleRate), sampleRate);
}

void SamplerRecording::writeWav(const std::string& path) const {
    std::vector<std::uint8_t> out = RiffWave::header(
        format, static_cast<std::uint32_t>(sampleCount()), static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // Pads the data chunk to an even length. The header was given the size without the pad byte:
    // one 65-byte block is announced as 65 and takes up 66.
    if (data.size() % 2 != 0) out.push_back(0);
    // The dump names its recordings itself: a link standing at such a name was planted there.
    try {
        OutputFile file(path, false);
        file.write(out.data(), out.size());
        file.commit();
    } catch (const OutputFileError& e) {
        // Rethrown so that callers need to catch only one kind of error.
        throw RecordingError(e.what());
    }
}
