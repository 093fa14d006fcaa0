#pragma once

// Where a receive mixes its source: the first channel of the pair it adds to. Channel 1 straddles
// the main pair and the side-chain pair; nothing writes it, but a foreign blob may, so it is kept.
enum class ReceiveChannel : int { Main = 0, Straddling = 1, SideChain = 2 };

// Mixes the main pair of sourceTrack into channels destChannel and destChannel + 1.
struct Receive {
    int sourceTrack = 0;
    int destChannel = static_cast<int>(ReceiveChannel::Main);  // a ReceiveChannel value
    float volume = 1.0f;
};
