/*
 * Brings a YAML source, told by its extension, and a ready blob into the same set of public
 * fields. A source is compiled and then written as a blob; a blob is read from disk, and
 * validating it also yields its records. Because both ways fill data, range needs no knowledge of
 * where the song came from.
 */
#include "songc/source/SongInput.h"

#include <filesystem>

#include "engine/BlobWriter.h"
#include "engine/SongFormatError.h"
#include "io/WavWriter.h"
#include "songc/format/InputFile.h"
#include "songc/format/SongClock.h"
#include "songc/format/SourceFormat.h"
#include "songc/source/BlobValidator.h"
#include "songc/source/SongCompiler.h"

bool SongInput::isSource(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    return ext == ".yaml" || ext == ".yml";
}

std::unique_ptr<Song> SongInput::load(const std::vector<std::uint8_t>& blob) {
    return std::make_unique<Song>(blob.data(), blob.size());
}

SongInput::SongInput(const std::string& path, Diagnostics& diagnostics) {
    std::error_code error;
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // examined is reported like a missing one.
    if (!std::filesystem::exists(path, error)) throw SongInputError(path + ": no such file");
    if (isSource(path)) {
        SongCompiler compiler(diagnostics);
        data = compiler.compileFile(path);
        blob = BlobWriter::write(data);
        trackNames = compiler.trackNames();
        beatsPerBar = compiler.beatsPerBar();
        inputFiles = compiler.inputFiles();
        return;
    }
    try {
        const std::string bytes = InputFile::read(path, InputFile::kMaxBlobBytes, "song blob");
        blob.assign(bytes.begin(), bytes.end());
    } catch (const InputFileError& e) {
        throw SongInputError(path + ": " + e.what());
    }
    try {
        data = validateBlob(blob);
    } catch (const SongFormatError& e) {
        throw SongInputError(path + ": " + e.what());
    }
    // Only the names are made up here; beatsPerBar keeps its default of 4 for a blob.
    for (std::size_t t = 0; t < data.tracks.size(); ++t)
        trackNames.push_back(sourceformat::blobTrackName(t, data.tracks.size()));
    inputFiles = {path};
}

PlayRange SongInput::range(const std::string& fromText, const std::string& toText) const {
    const std::int64_t endFrame = WavWriter::frameCount(data.sampleRate, data.length);
    const SongClock clock(data.tempo, data.sampleRate);
    return PlayRange::parse(fromText, toText, clock, beatsPerBar, endFrame,
                            PlayRange::songFrames(data.sampleRate, data.length));
}
