#pragma once
// A USB adapter's identity as Windows spells it in a device instance id.
#include <cstdint>
#include <optional>
#include <string>

namespace varo::serial {

struct UsbInstanceId {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string serial;  // empty when the id carries none (a number Windows made up)
  bool operator==(const UsbInstanceId&) const = default;
};

// "USB\VID_0403&PID_6001\A600XYZ" (serial A600XYZ), "USB\VID_2341&PID_0043&MI_00\6&2B3C&0&0000"
// (an interface: no serial) and FTDI's "FTDIBUS\VID_0403+PID_6001+A600XYZA\0000" (serial
// A600XYZ, the last letter naming the adapter's port). Nothing for any other id.
std::optional<UsbInstanceId> ParseUsbInstanceId(const std::string& id);

}  // namespace varo::serial
