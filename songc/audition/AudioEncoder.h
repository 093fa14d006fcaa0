#pragma once
// Writes rendered audio to a file in the format its name asks for: ".wav" (16-bit by default,
// 24-bit or 32-bit float on request), ".flac" (16 or 24-bit) or ".ogg" (Ogg Vorbis), through
// libsndfile. Standard output ("-") and other streams get a WAV file written here, whose header
// is complete before the first sample since the frame count is known. The file appears only
// once commit() has run; an encoder destroyed before leaves nothing behind.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "io/OutputFile.h"

class AudioEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SampleFormat { S16, S24, F32 };
enum class AudioContainer { Wav, Flac, Ogg };

class AudioEncoder {
public:
    // The most frames one write() takes.
    static constexpr int kMaxFrames = 100;

    // The container that path names by its extension; AudioEncoderError for another one.
    static AudioContainer containerOf(const std::string& path);
    // "s16", "s24", "f32".
    static std::optional<SampleFormat> parseFormat(const std::string& text);

    // Opens path for frames stereo frames at sampleRate. format defaults to 16-bit where the
    // container has sample formats. AudioEncoderError when the container cannot hold the
    // format or the file cannot be opened; OutputFileError from the file itself.
    AudioEncoder(const std::string& path, std::optional<SampleFormat> format, int sampleRate,
                 std::int64_t frames);
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;
    ~AudioEncoder();

    // Appends frames (at most kMaxFrames) of the two channels. Samples are scaled to the
    // format as the player scales its output: by 32767 for 16 bits, rounded to nearest even
    // and clamped; NaN gives 0.
    void write(const float* left, const float* right, int frames);
    // Finishes the file and gives it its name.
    void commit();
    // The file written, for checks on its target.
    const OutputFile& output() const { return file; }

    const std::string path;

private:
    // The path, once its extension has been checked.
    static const std::string& checked(const std::string& path) {
        if (path != "-" && std::filesystem::is_directory(path))
            throw OutputFileError("cannot write \"" + path + "\": it is a folder");
        containerOf(path);
        return path;
    }
    void writeStreamHeader(int sampleRate, std::int64_t frames);

    OutputFile file;
    AudioContainer container = AudioContainer::Wav;
    SampleFormat format = SampleFormat::S16;
    SNDFILE* sound = nullptr;  // null when written directly to a stream
    std::int16_t shorts[2 * kMaxFrames] = {};
    std::int32_t ints[2 * kMaxFrames] = {};
    float floats[2 * kMaxFrames] = {};
    std::uint8_t bytes[8 * kMaxFrames] = {};
};
