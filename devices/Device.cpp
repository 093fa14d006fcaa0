/*
 * Default device behaviour: rate and tempo go to the current DspContext, not the object, while
 * getChunk writes the settings as bytes that setChunk stores back through the parameter table.
 */
#include "devices/Device.h"

#include <cstring>

#include "devices/DspContext.h"

Device::~Device() = default;

void Device::setSampleRate(float sampleRate) { DspContext::current().sampleRate = sampleRate; }

void Device::setTempo(int tempo) { DspContext::current().tempo = tempo; }

void Device::setChunk(const void* data, int size) {
    if (size < 4 || data == nullptr) return;
    // The last four bytes hold the size, so 20 bytes give 4 values; settings past a short chunk's
    // end keep their values.
    const int count = (size - 4) / 4;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, bytes + 4 * i, sizeof value);
        setParam(i, value);
    }
}

int Device::getChunk(void** data) {
    const int size = 4 * numParams + 4;
    // numParams is const, so one allocation always fits; each call overwrites the bytes handed out
    // before.
    if (!chunkBuffer) chunkBuffer = std::make_unique<std::uint8_t[]>(size);
    for (int i = 0; i < numParams; ++i) {
        const float value = getParam(i);
        std::memcpy(chunkBuffer.get() + 4 * i, &value, sizeof value);
    }
    const std::int32_t total = size;
    std::memcpy(chunkBuffer.get() + size - 4, &total, sizeof total);
    *data = chunkBuffer.get();
    return size;
}

void Device::clearOutputs(float** outputs, int numSamples) {
    // A negative count would become a huge size_t in memset.
    if (numSamples <= 0) return;
    std::memset(outputs[0], 0, sizeof(float) * numSamples);
    std::memset(outputs[1], 0, sizeof(float) * numSamples);
}
