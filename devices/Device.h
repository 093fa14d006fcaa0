#pragma once
// Abstract base of every instrument and effect.
#include <cstdint>
#include <memory>

class Device {
public:
    explicit Device(int numParams = 0) : numParams(numParams) {}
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
    virtual void setParam(int /*index*/, float /*value*/) {}
    virtual float getParam(int /*index*/) { return 0.0f; }
    // Applies a parameter chunk: float32 values in index order, then an int32 total size.
    virtual void setChunk(const void* data, int size);
    // Serialises the parameters into a buffer owned by the device; returns its size.
    virtual int getChunk(void** data);
    // Zeroes the first numSamples frames of channels 0 and 1; never touches channels 2 and 3.
    virtual void clearOutputs(float** outputs, int numSamples);

    int numParams = 0;

protected:
    std::unique_ptr<std::uint8_t[]> chunkBuffer;
};
