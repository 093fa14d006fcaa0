#include "songc/samples/DrumKit.h"

#include <cstdio>

#include "songc/samples/SamplerRecording.h"

namespace {

constexpr std::string_view kFolder = "drums/";
constexpr std::string_view kExtension = ".wav";

}  // namespace

std::vector<std::string> DrumKit::names() {
    std::vector<std::string> out;
    for (const EmbeddedFile& file : EmbeddedFiles::all()) {
        const std::string_view name = file.name;
        if (name.starts_with(kFolder) && name.ends_with(kExtension))
            out.emplace_back(
                name.substr(kFolder.size(), name.size() - kFolder.size() - kExtension.size()));
    }
    return out;
}

const EmbeddedFile* DrumKit::find(std::string_view name) {
    return EmbeddedFiles::find(std::string(kFolder) + std::string(name) + std::string(kExtension));
}

std::string DrumKit::describe() {
    constexpr int kRate = 44100;
    std::string out =
        "The drum kit songc carries; a GsmSampler plays a sound as 'sample: kit:NAME':\n";
    for (const std::string& name : names()) {
        const EmbeddedFile* file = find(name);
        const SamplerRecording recording =
            SamplerRecording::loadMemory(file->data, file->size, name, kRate);
        char line[128];
        std::snprintf(line, sizeof line, "  %s%-10s %.2f s\n", std::string(kPrefix).c_str(),
                      name.c_str(), static_cast<double>(recording.sampleCount()) / kRate);
        out += line;
    }
    return out;
}
