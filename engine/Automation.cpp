/*
 * Steps along a time-ordered curve block by block, setting the device parameter to an interpolated
 * value and resuming the search where it stopped.
 */
#include "engine/Automation.h"

#include "devices/Device.h"

float Automation::currentValue() {
    const int count = static_cast<int>(points.size());
    while (nextPoint < count && points[nextPoint].time <= position) ++nextPoint;
    if (nextPoint >= count) return points[count - 1].value;
    if (nextPoint == 0) return points[0].value;
    const AutomationPoint& a = points[nextPoint - 1];
    const AutomationPoint& b = points[nextPoint];
    // Here a.time <= position < b.time, so even points sharing a time never give a zero divisor.
    const double x = static_cast<double>(position - a.time) / static_cast<double>(b.time - a.time);
    return static_cast<float>((1.0 - x) * a.value + x * b.value);
}

void Automation::run(int frames) {
    device->setParam(paramIndex, currentValue());
    position += frames;
}
