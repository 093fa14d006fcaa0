#pragma once
// Drives one parameter of one device along a curve of points, once per block.
#include <vector>

#include "engine/AutomationPoint.h"

class Device;

class Automation {
public:
    Automation(Device* device, int paramIndex, std::vector<AutomationPoint> points)
        : device(device), paramIndex(paramIndex), points(std::move(points)) {}

    // Sets the parameter to the curve's value at the block's first frame, then advances.
    void run(int frames);
    // The curve's value at the current position (advancing nextPoint past reached points).
    float currentValue();

    Device* device;  // not owned: an element of the track's chain
    int paramIndex;
    std::vector<AutomationPoint> points;
    int position = 0;
    int nextPoint = 0;
};
