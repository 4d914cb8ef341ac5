#pragma once
// Whether two port names open one device. A technician, a script and the
// system name one adapter in several ways (/dev/ttyUSB0 and its by-id link;
// on Windows COM12 and \\.\COM12); every run treats such names as one port.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo::serial {

// The spelling that two equal names share: blanks around it dropped, a
// Windows device prefix (\\.\ or \\?\) dropped, COMn upper-cased and its
// trailing ':' dropped.
std::string NormalPortName(const std::string& name);

// The device node a name opens, as the system numbers it; nothing when no
// device is there. One file per OS in platform/.
struct DeviceNumber {
  std::uint64_t device = 0;  // a device node's own number, else its file system's
  std::uint64_t inode = 0;   // 0 for a device node, else the file's inode
  bool operator==(const DeviceNumber&) const = default;
};
std::optional<DeviceNumber> DeviceOf(const std::string& name);

// Equal normal names, or names that lead to one device.
bool SamePort(const std::string& a, const std::string& b);

// A name left out because an earlier one opens the same device.
struct DuplicatePort {
  std::string name;
  std::string same_as;
};
// The names in their order, each device once (its first name kept).
std::vector<std::string> DistinctPorts(const std::vector<std::string>& names,
                                       std::vector<DuplicatePort>* dropped = nullptr);

}  // namespace varo::serial
