#pragma once
// Loads the sampler plugin's sample: any audio file the song compiler takes for `sample:`, turned
// into the recording chunk the same way, into a new sampler ready to swap in. Runs in the host's
// worker or while state is restored, never in run().
#include <memory>
#include <string>

#include "devices/Device.h"

class Lv2SampleLoader {
public:
    // A sampler of the file, or null with message saying why.
    static std::unique_ptr<Device> load(const std::string& path, double sampleRate,
                                        std::string& message);
};
