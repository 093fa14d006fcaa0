#pragma once
// A sampler's recording as the chunk stores it: the WAVEFORMATEX bytes (with their extra bytes)
// and the GSM 06.10 data. Loaded from audio files and written back as GSM 06.10 WAV files.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE
struct SF_INFO;

class RecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SamplerRecording {
    // A sample file is a regular file of at most this size: about 25 minutes of 16-bit stereo
    // at 44100 Hz, and the chunk's sizes stay far inside their 32 bits.
    static constexpr long long kMaxFileBytes = 256LL << 20;

    std::vector<std::uint8_t> format;
    std::vector<std::uint8_t> data;
    bool converted = false;  // encoded here rather than taken from a GSM 06.10 file

    int sampleRate() const;
    // Samples the data decodes to (320 per 65-byte block).
    int sampleCount() const;

    // A GSM 06.10 WAV file (format tag 49) is taken as it is; any other file libsndfile reads is
    // mixed to mono, resampled to sampleRate where needed and encoded. Anything but a regular
    // file of at most kMaxFileBytes is refused. Throws RecordingError.
    static SamplerRecording load(const std::string& path, int sampleRate);
    // The same for a file held in memory (songc's drum kit), which is never a GSM 06.10 file;
    // name stands for it in messages.
    static SamplerRecording loadMemory(const std::uint8_t* data, std::size_t size,
                                       const std::string& name, int sampleRate);
    // Encodes 16-bit mono samples at the given rate.
    static SamplerRecording encode(const std::vector<std::int16_t>& pcm, int sampleRate);
    // Any audio file libsndfile reads, mixed to mono, resampled to sampleRate and rounded to
    // 16 bits.
    static std::vector<std::int16_t> readPcm(const std::string& path, int sampleRate);

    // Writes a RIFF/WAVE file with this format, a fact chunk and the data.
    void writeWav(const std::string& path) const;

private:
    // Decodes an open sound file (and closes it) as readPcm does; path names it in messages.
    static std::vector<std::int16_t> decodePcm(sf_private_tag* file, const SF_INFO& info,
                                               const std::string& path, int sampleRate);
};
