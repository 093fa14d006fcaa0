#include "engine/DelayMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "devices/DeviceId.h"
#include "devices/dsp/DelayLine.h"
#include "devices/dsp/DspMath.h"
#include "devices/effects/Reverb.h"
#include "devices/effects/StereoDelay.h"

namespace {

constexpr std::int64_t kCellBytes = sizeof(float);
constexpr std::size_t kChunkTrailerBytes = 4;  // the chunk's own size after its values
// Settings whose scaled value leaves the int range wrap in the device's conversion: their line
// is counted at the largest size a line can have.
constexpr double kIntLimit = static_cast<double>(std::numeric_limits<int>::max());

struct ValueRange {
    float lowest = 0.0f;
    float highest = 0.0f;
    bool numbers = true;  // false when a value is NaN
};

// The values a parameter takes: its stored value (or the kind's default when the chunk does not
// reach it) and every automation point.
ValueRange valueRange(const DeviceRecord& device,
                      const std::vector<const AutomationRecord*>& automations, int index,
                      float defaultValue) {
    float stored = defaultValue;
    if (device.chunk.size() >= kChunkTrailerBytes &&
        static_cast<std::size_t>(index) < (device.chunk.size() - kChunkTrailerBytes) / 4)
        std::memcpy(&stored, device.chunk.data() + 4 * index, sizeof stored);
    ValueRange range{stored, stored, !std::isnan(stored)};
    for (const AutomationRecord* a : automations) {
        if (a->paramIndex != index) continue;
        for (const AutomationPoint& p : a->points) {
            if (std::isnan(p.value)) range.numbers = false;
            range.lowest = std::min(range.lowest, p.value);
            range.highest = std::max(range.highest, p.value);
        }
    }
    return range;
}

// Whether scale times every value of the range converts to int without wrapping.
bool fitsInt(const ValueRange& range, double scale) {
    return range.numbers && std::fabs(scale * range.lowest) < kIntLimit &&
           std::fabs(scale * range.highest) < kIntLimit;
}

// Cells of a line set to milliseconds, as DelayLine::setLength sizes it.
std::int64_t lineCells(float milliseconds, int sampleRate) {
    const double cells = dspmath::roundEven(milliseconds * static_cast<double>(sampleRate) * 0.001);
    return !(cells >= 1.0)                ? 1
           : cells > DelayLine::kMaxCells ? DelayLine::kMaxCells
                                          : static_cast<std::int64_t>(cells);
}

std::int64_t stereoDelayLineCells(const ValueRange& steps, const ValueRange& milliseconds,
                                  int tempo, int sampleRate) {
    constexpr double kStepScale = 16.0, kMillisecondScale = 200.0;
    if (!fitsInt(steps, kStepScale) || !fitsInt(milliseconds, kMillisecondScale))
        return DelayLine::kMaxCells;
    // Both lengths grow with their setting, so their largest settings give the longest line.
    const double stepMilliseconds = 120.0 / tempo * 0.125 * 1000.0;
    return lineCells(
        static_cast<float>(StereoDelay::stepsFromParam(steps.highest) * stepMilliseconds +
                           StereoDelay::millisecondsFromParam(milliseconds.highest)),
        sampleRate);
}

}  // namespace

std::int64_t DelayMemory::deviceBytes(const DeviceRecord& device,
                                      const std::vector<const AutomationRecord*>& automations,
                                      int tempo, int sampleRate) {
    const auto value = [&](auto table, int index) {
        return valueRange(device, automations, index, table[index].defaultValue);
    };
    switch (static_cast<DeviceId>(device.type)) {
        case DeviceId::StereoDelay: {
            const auto table = StereoDelay::params();
            const std::int64_t left = stereoDelayLineCells(
                value(table, StereoDelay::LeftSteps), value(table, StereoDelay::LeftMilliseconds),
                tempo, sampleRate);
            const std::int64_t right = stereoDelayLineCells(
                value(table, StereoDelay::RightSteps), value(table, StereoDelay::RightMilliseconds),
                tempo, sampleRate);
            return (left + right) * kCellBytes;
        }
        case DeviceId::Reverb: {
            const ValueRange size = value(Reverb::params(), Reverb::Size);
            // The size is clamped to its range; a setting that wraps before the clamp may land
            // anywhere in it.
            const int sizeIndex =
                fitsInt(size, 2.0) ? Reverb::sizeFromParam(size.highest) : Reverb::kSizeCount - 1;
            std::int64_t cells = 0;
            for (int milliseconds : Reverb::reverbLineMilliseconds)
                cells += lineCells(
                    static_cast<float>(milliseconds * Reverb::kSizeFactors[sizeIndex]), sampleRate);
            return cells * kCellBytes;
        }
        default:
            return 0;
    }
}
