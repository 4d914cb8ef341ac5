#pragma once
// The settings a run takes from a package: the bootloader session's and the
// probe's that asks a device who it is. Made here alone, from the package's
// own record, so every run sends and compares the same bytes.
#include <cstdint>

#include "app/port_probe.h"
#include "bootloader/UnitHexTransl.h"
#include "package/package_loading.h"

namespace varo {

// Line settings of the device's own firmware, for the reset command.
serial::LineSettings DeviceLineSettings(std::int32_t speed, std::int32_t parity);

// A session's settings; its port name is left empty for the run to set.
// From a package value the job shares its image (and keeps the package
// alive); from a plain package it takes a copy.
bootloader::FirmwareJob FirmwareJobOf(const PackageRef& pkg);
bootloader::FirmwareJob FirmwareJobOf(const LoadedPackage& pkg);

// The register probe's settings.
RegisterProbeSettings ProbeSettingsOf(const LoadedPackage& pkg);

}  // namespace varo
