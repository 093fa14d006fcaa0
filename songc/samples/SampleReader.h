#pragma once
// Reads the recording of a GsmSampler device: its sample file, resolved against the source's
// folder, as a sampler chunk.
#include <cstdint>
#include <vector>

#include "songc/samples/SamplerRecording.h"
#include "songc/source/SourceContext.h"

class SampleReader {
public:
    explicit SampleReader(SourceContext& context) : context(context) {}

    // The chunk of the sampler device node; empty when it names no sample. A sample named
    // "kit:NAME" is a sound of songc's drum kit.
    std::vector<std::uint8_t> read(const YAML::Node& device);

private:
    SamplerRecording kitRecording(const YAML::Node& sample);
    std::vector<std::uint8_t> chunkOf(const YAML::Node& device, SamplerRecording recording);

    SourceContext& context;
};
