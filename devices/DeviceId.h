#pragma once
#include <cstdint>

// Type byte of a device record.
enum class DeviceId : std::uint8_t {
    FmSynth = 0,
    SubtractiveSynth = 1,
    GsmSampler = 2,
    Distortion = 3,
    Equalizer = 4,
    BitCrusher = 5,
    StereoDelay = 6,
    Compressor = 7,
    Reverb = 8,
};

constexpr int kDeviceKindCount = static_cast<int>(DeviceId::Reverb) + 1;

// The kind's name as used in messages and song sources ("FmSynth", ...); "unknown" for a type byte
// no kind has.
const char* deviceKindName(int typeByte);
