#include "devices/DeviceFactory.h"

#include "devices/effects/BitCrusher.h"
#include "devices/effects/Compressor.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/Equalizer.h"
#include "devices/effects/Reverb.h"
#include "devices/effects/StereoDelay.h"
#include "devices/instruments/FmSynth.h"
#include "devices/instruments/GsmSampler.h"
#include "devices/instruments/SubtractiveSynth.h"

const char* deviceKindName(int typeByte) {
    static constexpr const char* kNames[kDeviceKindCount] = {
        "FmSynth",    "SubtractiveSynth", "GsmSampler", "Distortion", "Equalizer",
        "BitCrusher", "StereoDelay",      "Compressor", "Reverb"};
    if (typeByte < 0 || typeByte >= kDeviceKindCount) return "unknown";
    return kNames[typeByte];
}

std::unique_ptr<Device> createDevice(DeviceId type) {
    switch (type) {
        // Every kind the format names is built here; any other type byte gives no device.
        case DeviceId::Distortion:
            return std::make_unique<Distortion>();
        case DeviceId::Equalizer:
            return std::make_unique<Equalizer>();
        case DeviceId::BitCrusher:
            return std::make_unique<BitCrusher>();
        case DeviceId::StereoDelay:
            return std::make_unique<StereoDelay>();
        case DeviceId::Compressor:
            return std::make_unique<Compressor>();
        case DeviceId::Reverb:
            return std::make_unique<Reverb>();
        case DeviceId::FmSynth:
            return std::make_unique<FmSynth>();
        case DeviceId::SubtractiveSynth:
            return std::make_unique<SubtractiveSynth>();
        case DeviceId::GsmSampler:
            return std::make_unique<GsmSampler>();
        default:
            return nullptr;
    }
}

std::span<const ParamInfo> deviceParams(DeviceId type) {
    switch (type) {
        case DeviceId::Distortion:
            return Distortion::params();
        case DeviceId::Equalizer:
            return Equalizer::params();
        case DeviceId::BitCrusher:
            return BitCrusher::params();
        case DeviceId::StereoDelay:
            return StereoDelay::params();
        case DeviceId::Compressor:
            return Compressor::params();
        case DeviceId::Reverb:
            return Reverb::params();
        case DeviceId::FmSynth:
            return FmSynth::params();
        case DeviceId::SubtractiveSynth:
            return SubtractiveSynth::params();
        case DeviceId::GsmSampler:
            return GsmSampler::params();
        default:
            return {};
    }
}
