#pragma once
// One row per device kind: everything that differs by kind. The engine, the factory functions,
// the tests and the benches loop over this table and never switch on concrete types.
#include <cstdint>
#include <memory>
#include <span>

#include "devices/Device.h"
#include "devices/DeviceId.h"
#include "devices/ParamInfo.h"

struct DspContext;

struct DeviceKind {
    // Most devices one call of a batch runner takes.
    static constexpr int kMaxBatch = 64;

    using Create = std::unique_ptr<Device> (*)();
    using Params = std::span<const ParamInfo> (*)();
    // Runs count devices of the kind (at most kMaxBatch) side by side, each on its own track's
    // four buffers, with the bytes of running each alone. contexts (null, or per device: null
    // for the caller's) gives the audio context each device draws its noise in.
    using BatchRunner = void (*)(Device* const* devices, float** const* buffers,
                                 DspContext* const* contexts, int count, int frames);
    // How many values of the shared noise source the device's next run over frames frames
    // draws, from its queued events and voices alone, before it runs.
    using NoiseCounter = std::uint64_t (*)(Device& device, int frames);

    // Every kind, in id order: row k has id k.
    static std::span<const DeviceKind> all();
    // The row of a type byte, or null when no kind has it.
    static const DeviceKind* find(int typeByte);
    // What the engine assumes of a device that did not come from this table (a test double):
    // it runs alone, may draw noise whenever it runs, and costs what an instrument does.
    static const DeviceKind& foreign();

    DeviceId id{};
    const char* name = "unknown";
    Create create = nullptr;
    Params params = nullptr;
    // Instruments play notes; effects work on what reaches them.
    bool instrument = false;
    // Null for kinds whose devices run one at a time.
    BatchRunner runBatch = nullptr;
    // Rough cost of one frame, relative to the others, to share a block evenly between threads.
    double cost = 0.0;
    // Devices of the kind one lane job of runBatch holds at the widest: a batch of that many
    // costs about what one device alone does. 1: the kind has no lane code (its batches run
    // the devices one after another), so nothing is gained by batching it.
    int batchDevices = 1;
    // Whether a device of the kind can ever draw from the shared noise source.
    bool drawsNoise = false;
    // The parameter without which the kind never draws noise (-1: none): a device that holds it
    // at 0 and has no automation of it stays silent to the noise source.
    int noiseParam = -1;
    // Null for kinds that never draw, and for kinds whose draws cannot be foreseen: a song with
    // such a device runs every track that can draw in noise order.
    NoiseCounter countNoise = nullptr;
};
