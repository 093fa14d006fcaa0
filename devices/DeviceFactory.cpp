#include "devices/DeviceFactory.h"

const char* deviceKindName(int typeByte) {
    static constexpr const char* kNames[kDeviceKindCount] = {
        "FmSynth", "SubtractiveSynth", "GsmSampler", "Distortion", "Equalizer",
        "BitCrusher", "StereoDelay", "Compressor", "Reverb"};
    if (typeByte < 0 || typeByte >= kDeviceKindCount) return "unknown";
    return kNames[typeByte];
}

std::unique_ptr<Device> createDevice(DeviceId type) {
    switch (type) {
        // Each kind adds its line here as it arrives.
        default:
            return nullptr;
    }
}

std::span<const ParamInfo> deviceParams(DeviceId type) {
    switch (type) {
        default:
            return {};
    }
}
