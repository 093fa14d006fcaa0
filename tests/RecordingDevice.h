#pragma once
// Test double: a device that records every call it receives into a shared log, and writes a
// marker into its outputs so tests can follow the signal through a chain.
#include <memory>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "devices/DeviceId.h"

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
    static void reset() { log.clear(); created = 0; }
    static std::unique_ptr<Device> create(DeviceId type) {
        return std::make_unique<RecordingDevice>(static_cast<int>(type));
    }

    explicit RecordingDevice(int type = 0) : Device(4), id(created++), type(type) {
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
    void setParam(int index, float value) override {
        log.push_back({id, "setParam", index, 0, 0, value});
        if (index >= 0 && index < 4) params[index] = value;
        if (index == 0) add = value;
    }
    float getParam(int index) override { return index >= 0 && index < 4 ? params[index] : 0.0f; }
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

    int id;
    int type;
    float add = 0.0f;  // added to every left sample of a block
    float params[4] = {};
};
