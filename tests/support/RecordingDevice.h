#pragma once
// Test double: a device that records every call it receives into a shared log, and writes a
// marker into its outputs so tests can follow the signal through a chain.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Device.h"
#include "devices/DeviceId.h"
#include "devices/ParamInfo.h"

struct DeviceCall {
    int device;  // creation index of the device
    std::string op;
    int a = 0, b = 0, c = 0;
    float value = 0.0f;
    double position = 0.0;
};

class RecordingDevice : public Device {
public:
    static inline std::vector<DeviceCall> log;
    static inline int created = 0;
    static void reset() {
        log.clear();
        created = 0;
    }
    static std::unique_ptr<Device> create(DeviceId type) {
        return std::make_unique<RecordingDevice>(static_cast<int>(type));
    }

    explicit RecordingDevice(int type = 0) : Device(table()), id(created++), type(type) {
        log.push_back({id, "create", type});
    }

    void run(double songPosition, float** inputs, float** outputs, int numSamples) override {
        log.push_back({id, "run", numSamples, inputs == outputs ? 1 : 0, 0, 0.0f, songPosition});
        for (int i = 0; i < numSamples; ++i) outputs[0][i] = outputs[0][i] + add;
    }
    void noteOn(int note, int velocity, int delta) override {
        log.push_back({id, "noteOn", note, velocity, delta});
    }
    void noteOff(int note, int delta) override { log.push_back({id, "noteOff", note, 0, delta}); }
    void setSampleRate(float rate) override {
        log.push_back({id, "setSampleRate", 0, 0, 0, rate});
        Device::setSampleRate(rate);
    }
    void setTempo(int tempo) override {
        log.push_back({id, "setTempo", tempo});
        Device::setTempo(tempo);
    }
    void setChunk(const void* data, int size) override {
        log.push_back({id, "setChunk", size});
        Device::setChunk(data, size);
    }

    // Four parameters; storing one logs it, and parameter 0 is also the marker added.
    static std::span<const ParamInfo> table() {
        static const std::array<ParamInfo, 4> table = {row<0>("p0"), row<1>("p1"), row<2>("p2"),
                                                       row<3>("p3")};
        return table;
    }
    template <int kIndex>
    static ParamInfo row(std::string_view name) {
        ParamInfo info;
        info.name = name;
        info.store = [](Device& device, float value) {
            auto& self = static_cast<RecordingDevice&>(device);
            log.push_back({self.id, "setParam", kIndex, 0, 0, value});
            self.params[kIndex] = value;
            if (kIndex == 0) self.add = value;
        };
        info.load = [](const Device& device) {
            return static_cast<const RecordingDevice&>(device).params[kIndex];
        };
        return info;
    }

    int id;
    int type;
    float add = 0.0f;  // added to every left sample of a block
    float params[4] = {};
};
