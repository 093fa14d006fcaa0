/*
 * Compiles source text by running one SongReader over it, keeps the track names and bar length the
 * reader found, and writes the result as a blob solely to put it through the loader's checks. The
 * records are returned, not the blob, so a caller that wants bytes writes them again.
 */
#include "songc/source/SongCompiler.h"

#include <filesystem>

#include "engine/BlobWriter.h"
#include "engine/SongFormatError.h"
#include "songc/format/InputFile.h"
#include "songc/source/BlobValidator.h"
#include "songc/source/SongReader.h"

SongData SongCompiler::compileText(const std::string& text, const std::string& fileName,
                                   const std::string& baseDir) {
    inputs.clear();
    names.clear();
    SongReader reader(diagnostics, fileName, baseDir, text, inputs);
    SongData song = reader.read();
    names = reader.names();
    bar = reader.barBeats();
    const std::vector<std::uint8_t> blob = BlobWriter::write(song);
    try {
        validateBlob(blob);
    } catch (const SongFormatError& e) {
        throw SourceError({fileName, 0, 0},
                          std::string("the compiled blob fails the loader's checks: ") + e.what());
    }
    return song;
}

SongData SongCompiler::compileFile(const std::string& path) {
    std::string text;
    try {
        text = InputFile::read(path, InputFile::kMaxSourceBytes, "song source");
    } catch (const InputFileError& e) {
        throw SourceError({path, 0, 0}, e.what());
    }
    const std::string baseDir = std::filesystem::path(path).parent_path().string();
    SongData song = compileText(text, path, baseDir.empty() ? "." : baseDir);
    // compileText clears inputs, so the source's own path can join the list only after it returns.
    inputs.insert(inputs.begin(), path);
    return song;
}
