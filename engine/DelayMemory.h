#pragma once
// The most memory a song's delay lines can take while it plays. A delay line is sized while
// playing, from the settings of its device, so a few bytes of settings can ask for gigabytes;
// the loader refuses a song whose lines could exceed kMaxSongBytes. The bound follows each
// delay device's parameter mappings: the largest value each length parameter reaches, from its
// stored value and its automation points (interpolation never leaves their range).
#include <cstdint>
#include <vector>

#include "engine/SongData.h"

class DelayMemory {
public:
    // Far above any real song (a stereo delay of 16 sixteenths at 30 beats per minute and 192 kHz
    // takes 50 MB), and far below the machine.
    static constexpr std::int64_t kMaxSongBytes = 1LL << 30;

    // Bytes the delay lines of a device can reach at most; 0 for a device without delay lines
    // of settable length. automations are the records that drive this device.
    static std::int64_t deviceBytes(const DeviceRecord& device,
                                    const std::vector<const AutomationRecord*>& automations,
                                    int tempo, int sampleRate);
};
