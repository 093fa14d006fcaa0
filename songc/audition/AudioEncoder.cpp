/*
 * Converts stereo float blocks to the chosen sample format and writes them either through
 * libsndfile or, for a stream, as WAV bytes assembled here. The constructor settles container and
 * format and opens the output; from then on a null sound handle means the stream path. Each
 * write() converts into a member buffer and then passes it on by that path. commit() has to come
 * last, because it closes the libsndfile handle before the output file is completed.
 */
#include "songc/audition/AudioEncoder.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "engine/Song.h"
#include "io/RiffWave.h"

namespace {

constexpr int kChannels = 2;
constexpr double kPcm24Scale = 8388607.0;
constexpr double kPcm24Min = -8388608.0;
// libsndfile takes 24-bit samples in the upper bits of an int.
constexpr int kPcm24Shift = 8;

std::int32_t toPcm24(float sample) {
    const double scaled = static_cast<double>(sample) * kPcm24Scale;
    // NaN fails both range tests below and would reach lrint, whose result for it is unspecified.
    if (std::isnan(scaled)) return 0;
    if (scaled >= kPcm24Scale) return static_cast<std::int32_t>(kPcm24Scale);
    if (scaled <= kPcm24Min) return static_cast<std::int32_t>(kPcm24Min);
    // Full scale maps evenly to both sides: 1.0 gives 8388607 and -1.0 gives -8388607, while 0.5
    // scales to 4194303.5 and, in the default rounding mode, goes to the even 4194304.
    return static_cast<std::int32_t>(std::lrint(scaled));
}

// Float output keeps the value; only what no reader can use is replaced.
float toFloat(float sample) {
    if (std::isnan(sample)) return 0.0f;
    // Finite values beyond full scale pass unchanged, so 1.5 stays 1.5; only infinities are
    // brought to plus or minus 1.
    if (std::isinf(sample)) return sample > 0.0f ? 1.0f : -1.0f;
    return sample;
}

int bytesPerSample(SampleFormat format) {
    switch (format) {
        case SampleFormat::S16:
            return 2;
        case SampleFormat::S24:
            return 3;
        case SampleFormat::F32:
            return 4;
    }
    return 2;
}

}  // namespace

AudioContainer AudioEncoder::containerOf(const std::string& path) {
    if (path == "-") return AudioContainer::Wav;
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // non-ASCII bytes may be. Lower-casing makes ".WAV" count as ".wav".
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wav") return AudioContainer::Wav;
    if (ext == ".flac") return AudioContainer::Flac;
    if (ext == ".ogg" || ext == ".oga") return AudioContainer::Ogg;
    throw AudioEncoderError(
        path + ": unknown output format '" + ext +
        "'; name the file .wav, .flac or .ogg (or - for WAV on standard output)");
}

std::optional<SampleFormat> AudioEncoder::parseFormat(const std::string& text) {
    if (text == "s16") return SampleFormat::S16;
    if (text == "s24") return SampleFormat::S24;
    if (text == "f32") return SampleFormat::F32;
    return std::nullopt;
}

// checked() runs before the output file is constructed, so a folder or an unknown extension is
// refused without opening anything.
AudioEncoder::AudioEncoder(const std::string& path, std::optional<SampleFormat> requested,
                           int sampleRate, std::int64_t frames)
    : path(path), file(checked(path)) {
    container = containerOf(path);
    if (container == AudioContainer::Ogg && requested)
        throw AudioEncoderError(path +
                                ": Ogg Vorbis has no sample format; --format applies to "
                                ".wav and .flac");
    if (container == AudioContainer::Flac && requested == SampleFormat::F32)
        throw AudioEncoderError(path + ": FLAC holds 16 or 24-bit samples, not f32");
    // Vorbis output is fed floats, so F32 here selects the float path in write() rather than a
    // format of the file.
    format = requested.value_or(container == AudioContainer::Ogg ? SampleFormat::F32
                                                                 : SampleFormat::S16);
    if (file.isStream()) {
        if (container != AudioContainer::Wav)
            throw AudioEncoderError(path +
                                    ": only WAV can be written to a stream; FLAC and Ogg "
                                    "need a regular file");
        writeStreamHeader(sampleRate, frames);
        // sound stays null, which sends write() down the byte path and makes commit() skip
        // libsndfile.
        return;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = kChannels;
    const int subtype = format == SampleFormat::S24   ? SF_FORMAT_PCM_24
                        : format == SampleFormat::F32 ? SF_FORMAT_FLOAT
                                                      : SF_FORMAT_PCM_16;
    switch (container) {
        case AudioContainer::Wav:
            info.format = SF_FORMAT_WAV | subtype;
            break;
        case AudioContainer::Flac:
            info.format = SF_FORMAT_FLAC | subtype;
            break;
        case AudioContainer::Ogg:
            info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
            break;
    }
    // SF_FALSE leaves the descriptor open when libsndfile closes, since it belongs to file, which
    // still needs it in commit().
    sound = sf_open_fd(file.fd(), SFM_WRITE, &info, SF_FALSE);
    if (sound == nullptr)
        throw AudioEncoderError("cannot write \"" + path + "\": " + sf_strerror(nullptr));
}

AudioEncoder::~AudioEncoder() {
    // Reached with a handle only when commit() did not run or did not get as far as closing it.
    // The handle goes before file is destroyed, while the descriptor is still valid.
    if (sound != nullptr) sf_close(sound);
}

void AudioEncoder::writeStreamHeader(int sampleRate, std::int64_t frames) {
    const int sampleBytes = bytesPerSample(format);
    // Computed in 64 bits so that the size check below sees the true length; 48000 frames of
    // 16-bit stereo are 192000 bytes.
    const std::int64_t dataBytes = frames * kChannels * sampleBytes;
    const bool isFloat = format == SampleFormat::F32;
    std::vector<std::uint8_t> formatBody = RiffWave::sampleFormat(
        isFloat ? RiffWave::kFloat : RiffWave::kPcm, kChannels, sampleRate, sampleBytes);
    // A float file carries the size of its format extension (none) and a fact chunk.
    if (isFloat) RiffWave::append16(formatBody, 0);
    const std::optional<std::uint32_t> factFrames =
        isFloat ? std::optional(static_cast<std::uint32_t>(frames)) : std::nullopt;
    const std::vector<std::uint8_t> header =
        RiffWave::header(formatBody, factFrames, static_cast<std::uint32_t>(dataBytes));
    // The RIFF size field leaves out its own first 8 bytes, so a 44-byte header with 192000 data
    // bytes counts as 192036. The sizes were already narrowed to 32 bits above, so this check must
    // come before the header is written.
    if (dataBytes + static_cast<std::int64_t>(header.size()) - 8 >
        std::numeric_limits<std::uint32_t>::max())
        throw AudioEncoderError("cannot write \"" + path + "\": " + std::to_string(frames) +
                                " frames do not fit the 4 GiB size fields of a WAV file");
    file.write(header.data(), header.size());
}

void AudioEncoder::write(const float* left, const float* right, int frames) {
    const float* channels[kChannels] = {left, right};
    // Left and right are interleaved: even positions come from left and odd ones from right, so i
    // = 5 reads right[2]. The buffers hold 200 values, so frames must not exceed kMaxFrames.
    const int values = kChannels * frames;
    switch (format) {
        case SampleFormat::S16:
            for (int i = 0; i < values; ++i) shorts[i] = toPcm16(channels[i % 2][i / 2]);
            break;
        case SampleFormat::S24:
            for (int i = 0; i < values; ++i) ints[i] = toPcm24(channels[i % 2][i / 2]);
            break;
        case SampleFormat::F32:
            for (int i = 0; i < values; ++i) floats[i] = toFloat(channels[i % 2][i / 2]);
            break;
    }
    if (sound != nullptr) {
        sf_count_t written = 0;
        if (format == SampleFormat::S16) {
            written = sf_writef_short(sound, shorts, frames);
        } else if (format == SampleFormat::S24) {
            // Only libsndfile wants the sample in the upper bits; the stream path below writes the
            // unshifted value. The shift is done unsigned and turns -1 into -256, keeping the
            // sign.
            for (int i = 0; i < values; ++i)
                ints[i] =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(ints[i]) << kPcm24Shift);
            written = sf_writef_int(sound, ints, frames);
        } else {
            written = sf_writef_float(sound, floats, frames);
        }
        // A short count is how libsndfile reports a failed write, for example on a full disk.
        if (written != frames)
            throw AudioEncoderError("cannot write \"" + path + "\": " + sf_strerror(sound));
        return;
    }
    const int sampleBytes = bytesPerSample(format);
    for (int i = 0; i < values; ++i) {
        // Samples are packed without gaps, so with 3-byte samples the value at i = 3 starts at
        // byte 9.
        std::uint8_t* at = bytes + i * sampleBytes;
        switch (format) {
            case SampleFormat::S16:
                RiffWave::put16(at, static_cast<std::uint16_t>(shorts[i]));
                break;
            case SampleFormat::S24:
                RiffWave::put24(at, static_cast<std::uint32_t>(ints[i]));
                break;
            case SampleFormat::F32:
                RiffWave::put32(at, std::bit_cast<std::uint32_t>(floats[i]));
                break;
        }
    }
    file.write(bytes, static_cast<std::size_t>(values * sampleBytes));
}

void AudioEncoder::commit() {
    if (sound != nullptr) {
        // Closing writes out what libsndfile still holds and brings the header up to date, so it
        // must precede file.commit(). The handle is cleared before the result is checked, so that
        // the destructor does not close it again after a throw.
        const int result = sf_close(sound);
        sound = nullptr;
        if (result != 0)
            throw AudioEncoderError("cannot write \"" + path + "\": " + sf_error_number(result));
    }
    file.commit();
}
