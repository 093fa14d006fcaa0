/*
 * Turns a sampler node of the source into the bytes of a sampler chunk. read() checks the node,
 * then takes the recording either from the drum kit, through kitRecording(), or from a file on
 * disk, and both ways end in chunkOf(). Problems are reported through the shared context at the
 * node that caused them, and the code after a context.fail relies on it not returning.
 */
#include "songc/samples/SampleReader.h"

#include <filesystem>
#include <limits>

#include "devices/instruments/SamplerChunk.h"
#include "songc/samples/DrumKit.h"
#include "songc/samples/SamplerRecording.h"

std::vector<std::uint8_t> SampleReader::read(const YAML::Node& node) {
    if (node["params"])
        context.fail(node["params"], "a GsmSampler has no parameters; give its sample");
    if (!node["sample"]) {
        // A missing sample is only worth a warning and an empty chunk, but a length limit with
        // nothing to limit is an error.
        if (node["maxSamples"]) context.fail(node["maxSamples"], "maxSamples needs a sample");
        context.warn(context.at(node), "GsmSampler without a sample plays nothing");
        return {};
    }
    const std::string file = context.name(node["sample"], "sample");
    // The prefix is tested before the name is treated as a path, so kit sounds skip the file
    // checks below and are not recorded as inputs.
    if (file.starts_with(DrumKit::kPrefix)) return chunkOf(node, kitRecording(node["sample"]));
    std::filesystem::path path(file);
    if (path.is_relative()) path = std::filesystem::path(context.baseDir()) / path;
    std::error_code missing;
    if (!std::filesystem::exists(path, missing))
        context.fail(node["sample"],
                     "sample '" + file + "' not found: tried " +
                         std::filesystem::absolute(path, missing).lexically_normal().string() +
                         (std::filesystem::path(file).is_relative()
                              ? " (a relative path is read from the source's folder)"
                              : ""));
    SamplerRecording recording;
    try {
        // The song's rate matters only for files that must be encoded; a GSM 06.10 file keeps its
        // own rate.
        recording = SamplerRecording::load(path.string(), context.header.sampleRate);
    } catch (const RecordingError& e) {
        context.fail(node["sample"], e.what());
    }
    context.addInput(path.string());
    // The loader has already dropped a single stray byte after the last block the format
    // describes. What is still uneven here, such as 132 bytes, is refused.
    if (recording.data.size() % SamplerChunk::kGsm610BlockAlign != 0)
        context.fail(node["sample"],
                     "'" + file + "' holds " + std::to_string(recording.data.size()) +
                         " bytes of GSM data, not a whole number of 65-byte blocks");
    // A converted recording carries the song's rate, so only a file taken as it is can differ
    // here.
    if (recording.sampleRate() != context.header.sampleRate)
        context.warn(context.at(node["sample"]),
                     "'" + file + "' is recorded at " + std::to_string(recording.sampleRate()) +
                         " Hz; the sampler plays it at the song's " +
                         std::to_string(context.header.sampleRate) + " Hz");
    return chunkOf(node, std::move(recording));
}

SamplerRecording SampleReader::kitRecording(const YAML::Node& sample) {
    // Expects a name that starts with the prefix, as read() has checked: "kit:kick" leaves "kick".
    const std::string name = context.name(sample, "sample").substr(DrumKit::kPrefix.size());
    const EmbeddedFile* file = DrumKit::find(name);
    if (file == nullptr)
        context.fail(sample, "the kit has no sound '" + name + "'" +
                                 context.suggestion(name, DrumKit::names()) + "; its sounds are " +
                                 context.joined(DrumKit::names()) + " (songc kit lists them)");
    try {
        return SamplerRecording::loadMemory(file->data, file->size, std::string(file->name),
                                            context.header.sampleRate);
    } catch (const RecordingError& e) {
        context.fail(sample, e.what());
    }
}

std::vector<std::uint8_t> SampleReader::chunkOf(const YAML::Node& node,
                                                SamplerRecording recording) {
    SamplerChunk chunk;
    // Size and sample count are taken before the moves below, which leave the recording without
    // its data.
    chunk.compressedSize = static_cast<std::int32_t>(recording.data.size());
    chunk.maxSamples = recording.sampleCount();
    // An explicit maxSamples replaces the recording's own count and is not compared with it; 0 is
    // accepted.
    if (node["maxSamples"])
        chunk.maxSamples = static_cast<std::int32_t>(context.integer(
            node["maxSamples"], "maxSamples", 0, std::numeric_limits<std::int32_t>::max()));
    chunk.format = std::move(recording.format);
    chunk.compressedData = std::move(recording.data);
    return chunk.bytes();
}
