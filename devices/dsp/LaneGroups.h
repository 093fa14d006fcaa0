#pragma once
// Splits a batch of same-kind devices into groups that fill a fixed number of vector lanes:
// full groups of kLanes / kLanesPerDevice devices, then the rest in the narrowest width that
// holds it, so that a small batch does not pay for empty lanes.
#include <type_traits>

template <int kLanes>
using LaneCount = std::integral_constant<int, kLanes>;

// Calls run(LaneCount<lanes>{}, first, n) for consecutive groups of devices first..first+n-1.
template <int kLanes, int kLanesPerDevice, typename Run>
void forEachLaneGroup(int count, Run&& run) {
    constexpr int kGroupDevices = kLanes / kLanesPerDevice;
    static_assert(kGroupDevices >= 1);
    int first = 0;
    for (; count - first >= kGroupDevices; first += kGroupDevices) {
        run(LaneCount<kLanes>{}, first, kGroupDevices);
    }
    const int rest = count - first;
    if (rest <= 0) return;
    if constexpr (kLanes / 2 >= kLanesPerDevice) {
        if (rest * kLanesPerDevice <= kLanes / 2) {
            forEachLaneGroup<kLanes / 2, kLanesPerDevice>(
                rest, [&](auto lanes, int at, int n) { run(lanes, first + at, n); });
            return;
        }
    }
    run(LaneCount<kLanes>{}, first, rest);
}
