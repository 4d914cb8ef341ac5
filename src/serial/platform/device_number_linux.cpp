// The device a port name opens, on Linux: the node the path leads to after
// every link, by its device number (a character device) or its inode.
#include <sys/stat.h>

#include "serial/same_port.h"
#include "serial/serial_port.h"

namespace varo::serial {

std::optional<DeviceNumber> DeviceOf(const std::string& name) {
  const std::string path = PortDevicePath(NormalPortName(name));
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISCHR(st.st_mode)) return DeviceNumber{static_cast<std::uint64_t>(st.st_rdev), 0};
  return DeviceNumber{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace varo::serial
