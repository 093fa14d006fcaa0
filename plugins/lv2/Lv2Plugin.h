#pragma once
// One plugin instance: a device of one kind behind the ports of Lv2Ports. Each instance owns its
// audio context (sample rate, tempo, noise source) and enters it while it runs, so instances on
// a host's threads never share state.
//
// The engine runs its devices in blocks of Song::kExportBlockFrames frames. An instance keeps
// that grid from activation on: a host block is cut where a grid block ends, and a note reaches
// the device as an offset into the grid block it falls in, as a track gives it. With host blocks
// that are whole grid blocks the device sees exactly the engine's calls. Otherwise a note that
// falls in a grid block begun in an earlier host block cuts the device's run where the engine
// runs on (a synth cuts its own run at every note anyway, so only the effects' and voices' chunk
// arithmetic can tell).
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Device.h"
#include "devices/DeviceId.h"
#include "devices/DspContext.h"
#include "plugins/lv2/Lv2Ports.h"

class Lv2Plugin {
public:
    // The engine's block, which the instance keeps as its grid.
    static constexpr int kGridFrames = 100;

    // The descriptor of plugin index (the kinds in id order), or null past the last.
    static const LV2_Descriptor* descriptor(std::uint32_t index);

    Lv2Plugin(DeviceId kind, double sampleRate, const LV2_Feature* const* features);
    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    void connect(std::uint32_t port, void* data);
    void activate();
    void run(std::uint32_t frames);

    // The sampler's sample: loaded in the host's worker, saved and restored as state.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void* data);
    LV2_Worker_Status workResponse(std::uint32_t size, const void* data);
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle,
                          const LV2_Feature* const* features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);

private:
    struct Urids {
        LV2_URID midiEvent = 0, atomObject = 0, atomBlank = 0, atomFloat = 0, atomDouble = 0,
                 atomInt = 0, atomLong = 0, atomPath = 0, atomUrid = 0, timePosition = 0,
                 timeBeatsPerMinute = 0, patchSet = 0, patchGet = 0, patchProperty = 0,
                 patchValue = 0, sample = 0;
    };
    // Longest sample path the worker takes, with its terminating zero.
    static constexpr std::size_t kMaxPath = 1024;
    // What run() asks of the worker, and what the worker hands back.
    struct WorkMessage {
        enum class Kind { Load, Loaded, Free } kind = Kind::Load;
        Device* device = nullptr;
        std::array<char, kMaxPath> path{};
    };

    void readPatch(const LV2_Atom_Object* object);
    void writeNotify();
    void swapSampler(std::unique_ptr<Device> sampler, const char* path);

    void applyControls();
    void readPosition(const LV2_Atom_Object* object);
    void runGrid(std::uint32_t first, std::uint32_t frames);
    void handleMidi(const std::uint8_t* message, std::uint32_t size, int offset);

    Lv2Ports layout;
    std::span<const ParamInfo> params;
    DspContext context;
    std::unique_ptr<Device> device;
    bool instrument = false;
    Urids urids;
    bool hasMap = false;

    std::vector<float*> connections;
    std::vector<float> lastControl;  // what each control port held at the last run
    int tempoPort = -1, eventsPort = -1;
    std::array<int, 2> inPorts{-1, -1}, sideChainPorts{-1, -1}, outPorts{-1, -1};

    int hostTempo = 0;  // from time:Position; 0 until the host sends one
    int gridPhase = 0;  // frames of the current grid block already run
    double position = 0.0;
    std::int64_t framesRun = 0;
    std::array<std::array<float, kGridFrames>, 4> scratch{};

    const LV2_Worker_Schedule* schedule = nullptr;
    LV2_Atom_Forge forge{};
    int notifyPort = -1;
    bool notifyPending = false;
    std::array<char, kMaxPath> samplePath{};
    WorkMessage message;  // built in run(), copied by schedule_work
};
