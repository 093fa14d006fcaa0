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

constexpr int kDeviceKindCount = 9;

// The kind's name as used in messages and song sources ("FmSynth", ...); "unknown" outside 0..8.
const char* deviceKindName(int typeByte);
