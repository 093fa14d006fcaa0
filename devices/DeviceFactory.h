#pragma once
// Turns the type byte of a device record into a device, and describes each kind's parameters:
// look-ups by id in the kinds' table (DeviceKind).
#include <memory>
#include <span>

#include "devices/Device.h"
#include "devices/DeviceId.h"
#include "devices/ParamInfo.h"

// Makes devices in place of the kinds' table (tests give their doubles this way).
using DeviceCreator = std::unique_ptr<Device> (*)(DeviceId);

// A new device of the given kind with its constructor defaults, or null when this build has
// no such kind.
std::unique_ptr<Device> createDevice(DeviceId type);

// The parameter table of a kind (empty for kinds without parameters or not in this build).
std::span<const ParamInfo> deviceParams(DeviceId type);
