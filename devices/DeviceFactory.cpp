/*
 * Each function asks DeviceKind::find for the row and covers a null result itself, so type byte 9,
 * one past Reverb, gives "unknown", a null device or an empty span.
 */
#include "devices/DeviceFactory.h"

#include "devices/DeviceKind.h"

const char* deviceKindName(int typeByte) {
    const DeviceKind* kind = DeviceKind::find(typeByte);
    return kind != nullptr ? kind->name : "unknown";
}

std::unique_ptr<Device> createDevice(DeviceId type) {
    const DeviceKind* kind = DeviceKind::find(static_cast<int>(type));
    return kind != nullptr ? kind->create() : nullptr;
}

std::span<const ParamInfo> deviceParams(DeviceId type) {
    const DeviceKind* kind = DeviceKind::find(static_cast<int>(type));
    return kind != nullptr ? kind->params() : std::span<const ParamInfo>{};
}
