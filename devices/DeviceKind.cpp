#include "devices/DeviceKind.h"

#include <array>

#include "devices/DspContext.h"
#include "devices/effects/BitCrusher.h"
#include "devices/effects/Compressor.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/Equalizer.h"
#include "devices/effects/Reverb.h"
#include "devices/effects/StereoDelay.h"
#include "devices/instruments/FmSynth.h"
#include "devices/instruments/GsmSampler.h"
#include "devices/instruments/SubtractiveSynth.h"

namespace {

template <typename Kind>
std::unique_ptr<Device> create() {
    return std::make_unique<Kind>();
}

// The effects never draw noise: their batches run in the caller's context.
template <typename Kind>
void runBatch(Device* const* devices, float** const* buffers, DspContext* const*, int count,
              int frames) {
    std::array<Kind*, DeviceKind::kMaxBatch> typed;
    for (int i = 0; i < count; ++i) typed[i] = static_cast<Kind*>(devices[i]);
    Kind::runBatch(typed.data(), buffers, count, frames);
}

template <typename Kind>
void runInstrumentBatch(Device* const* devices, float** const* buffers, DspContext* const* contexts,
                        int count, int frames) {
    std::array<Kind*, DeviceKind::kMaxBatch> typed;
    for (int i = 0; i < count; ++i) typed[i] = static_cast<Kind*>(devices[i]);
    Kind::runBatch(typed.data(), buffers, contexts, count, frames);
}

template <typename Kind>
std::uint64_t countNoise(Device& device, int frames) {
    return static_cast<Kind&>(device).noiseDraws(frames);
}

template <typename Kind>
constexpr DeviceKind instrument(DeviceId id, const char* name, double cost) {
    return {id, name, &create<Kind>, &Kind::params, true, nullptr, cost};
}

// An instrument that draws noise, and counts ahead the values a block will draw.
template <typename Kind>
constexpr DeviceKind noisyInstrument(DeviceId id, const char* name, double cost,
                                     int noiseParam = -1) {
    DeviceKind kind = instrument<Kind>(id, name, cost);
    kind.drawsNoise = true;
    kind.noiseParam = noiseParam;
    kind.countNoise = &countNoise<Kind>;
    return kind;
}

// An instrument whose devices' voices run side by side in batches, about voicesTogether in one
// lane job.
template <typename Kind>
constexpr DeviceKind inLanes(DeviceKind kind, int voicesTogether) {
    kind.runBatch = &runInstrumentBatch<Kind>;
    kind.batchDevices = voicesTogether;
    return kind;
}

template <typename Kind>
constexpr DeviceKind effect(DeviceId id, const char* name, double cost, int batchDevices) {
    return {id,    name, &create<Kind>, &Kind::params, false, &runBatch<Kind>, cost, batchDevices,
            false, -1};
}

// FM voices draw a start phase at every note; subtractive voices draw only while their noise
// sounds; both know ahead how many values a block draws. The sampler and the effects never draw.
// The stereo effects with lane code take 16 devices (32 lanes) in one job; the compressor, whose
// lanes are whole devices, 8.
constexpr std::array<DeviceKind, kDeviceKindCount> kKinds = {
    inLanes<FmSynth>(noisyInstrument<FmSynth>(DeviceId::FmSynth, "FmSynth", 2.0), 4),
    inLanes<SubtractiveSynth>(
        noisyInstrument<SubtractiveSynth>(DeviceId::SubtractiveSynth, "SubtractiveSynth", 2.0,
                                          SubtractiveSynth::NoiseVolume),
        4),
    instrument<GsmSampler>(DeviceId::GsmSampler, "GsmSampler", 0.3),
    effect<Distortion>(DeviceId::Distortion, "Distortion", 0.5, 1),
    effect<Equalizer>(DeviceId::Equalizer, "Equalizer", 1.5, 16),
    effect<BitCrusher>(DeviceId::BitCrusher, "BitCrusher", 0.3, 1),
    effect<StereoDelay>(DeviceId::StereoDelay, "StereoDelay", 3.0, 16),
    effect<Compressor>(DeviceId::Compressor, "Compressor", 1.0, 8),
    effect<Reverb>(DeviceId::Reverb, "Reverb", 4.0, 16),
};

constexpr bool inIdOrder() {
    for (std::size_t k = 0; k < kKinds.size(); ++k)
        if (static_cast<std::size_t>(kKinds[k].id) != k) return false;
    return true;
}
static_assert(inIdOrder(), "row k of the kinds' table has id k");

constexpr DeviceKind kForeign = {DeviceId{}, "unknown", nullptr, nullptr, true,
                                 nullptr,    2.0,       1,       true,    -1};

}  // namespace

std::span<const DeviceKind> DeviceKind::all() { return kKinds; }

const DeviceKind* DeviceKind::find(int typeByte) {
    if (typeByte < 0 || typeByte >= kDeviceKindCount) return nullptr;
    return &kKinds[typeByte];
}

const DeviceKind& DeviceKind::foreign() { return kForeign; }
