#pragma once
// Abstract base of every instrument and effect.
#include <cstdint>
#include <memory>
#include <span>

#include "devices/ParamInfo.h"

class Device {
public:
    // params is the kind's parameter table; it must outlive the device.
    explicit Device(std::span<const ParamInfo> params = {})
        : numParams(static_cast<int>(params.size())), paramTable(params) {}
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device();

    // Processes numSamples frames. inputs and outputs are the track's four buffers (often the
    // same array): sample i of the inputs is read before sample i of the outputs is written.
    virtual void run(double songPosition, float** inputs, float** outputs, int numSamples) = 0;
    virtual void allNotesOff() {}
    virtual void noteOn(int /*note*/, int /*velocity*/, int /*deltaSamples*/) {}
    virtual void noteOff(int /*note*/, int /*deltaSamples*/) {}
    virtual void setSampleRate(float sampleRate);
    virtual void setTempo(int tempo);
    // Stores a normalised value through the table row of index. An index outside the table
    // (negative, or past its end, as the values of a chunk longer than the table are) is ignored.
    void setParam(int index, float value) {
        if (inTable(index)) paramTable[index].store(*this, value);
    }
    // The normalised value of a setting; 0 for an index outside the table.
    float getParam(int index) const {
        return inTable(index) ? paramTable[index].load(*this) : 0.0f;
    }
    // Applies a parameter chunk: float32 values in index order, then an int32 total size.
    virtual void setChunk(const void* data, int size);
    // Serialises the parameters into a buffer owned by the device; returns its size.
    virtual int getChunk(void** data);
    // Zeroes the first numSamples frames of channels 0 and 1; never touches channels 2 and 3.
    virtual void clearOutputs(float** outputs, int numSamples);

    const int numParams;

protected:
    std::unique_ptr<std::uint8_t[]> chunkBuffer;

private:
    bool inTable(int index) const {
        return static_cast<unsigned>(index) < static_cast<unsigned>(paramTable.size());
    }

    std::span<const ParamInfo> paramTable;
};
