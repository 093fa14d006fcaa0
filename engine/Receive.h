#pragma once

// Mixes the main pair of sourceTrack into channels destChannel and destChannel + 1.
struct Receive {
    int sourceTrack = 0;
    int destChannel = 0;
    float volume = 1.0f;
};
