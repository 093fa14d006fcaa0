#pragma once
// A small LV2 host for tests and the command line: it loads one plugin through lilv, sets its
// control ports, feeds MIDI as an atom sequence block by block and collects the stereo output.
// The same input gives the same samples on every run, whatever the block size.
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class Lv2HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Lv2Host {
public:
    // A MIDI message at a frame of the render.
    struct Event {
        std::int64_t frame = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Stereo {
        std::vector<float> left, right;
    };

    // Loads the bundle (a folder; empty: LV2_PATH's plugins) and instantiates the plugin.
    // Throws Lv2HostError naming what is missing.
    Lv2Host(const std::string& bundle, const std::string& uri, double sampleRate);
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // Sets a control port by symbol; throws for a symbol the plugin lacks.
    void setControl(const std::string& symbol, float value);
    float control(const std::string& symbol) const;
    // Applies a preset by URI (one of the bundle's) or a preset file a host saved.
    void applyPresetUri(const std::string& uri);
    void applyPresetFile(const std::string& path);

    // Saves the control ports as a preset (label and file name) in dir, as a host saves one;
    // returns the file's path.
    std::string savePreset(const std::string& dir, const std::string& label);

    // Makes the next render send a patch:Set of the sampler's sample (loaded in the worker,
    // which this host runs at once and answers after the block).
    void setSample(const std::string& path) { samplePath = path; }
    // The sample the plugin last announced on its notify port; empty before any.
    const std::string& notifiedSample() const { return notified; }
    // Saves the plugin's whole state (ports and the sampler's file, which lilv links or copies
    // into dir) as a host saves a session; returns the state file. restoreState reads one.
    std::string saveState(const std::string& dir);
    void restoreState(const std::string& file);

    // Makes the next render send a time:Position with this tempo at its start, as a host with a
    // transport does; 0 sends none.
    void setHostTempo(double beatsPerMinute) { hostTempo = beatsPerMinute; }

    // Runs frames frames in blocks of blockFrames, with events (in frame order) and, for an
    // effect, the input pair (shorter inputs are padded with silence).
    Stereo render(std::int64_t frames, int blockFrames, const std::vector<Event>& events,
                  const Stereo* input = nullptr, const Stereo* sideChain = nullptr);

    // The note events of a MIDI file at their frames (tempo changes followed); also the frame
    // after the last event.
    static std::vector<Event> readMidi(const std::string& path, double sampleRate,
                                       std::int64_t* endFrame = nullptr);

private:
    struct Port {
        std::string symbol;
        bool audio = false, atom = false, control = false, input = false, sideChain = false;
        float value = 0.0f;
    };

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                          const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size,
                                     const void* data);
    void readNotify(const std::uint8_t* buffer);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static const void* portValue(const char* symbol, void* data, std::uint32_t* size,
                                 std::uint32_t* type);
    static void setPortValue(const char* symbol, void* data, const void* value, std::uint32_t size,
                             std::uint32_t type);
    void applyState(LilvState* state, const std::string& what);

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::map<std::string, LV2_URID> uris;
    std::vector<std::string> uriNames;
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Feature mapFeature{}, unmapFeature{}, scheduleFeature{};
    LV2_Worker_Schedule schedule{};
    const LV2_Worker_Interface* worker = nullptr;
    std::vector<std::vector<std::uint8_t>> responses;
    std::string samplePath, notified;
    std::vector<Port> ports;
    std::vector<std::uint8_t> sequence;
    double rate = 0.0;
    double hostTempo = 0.0;
};
