// Slot ports on Linux: glob(3) over the device names, a stat for presence.
#include <glob.h>
#include <sys/stat.h>

#include "station/slot_ports.h"
#include "serial/platform/serial_tty_linux.h"

namespace varo {

std::vector<std::string> PortsMatching(const std::string& pattern) {
  std::vector<std::string> ports;
  glob_t found{};
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) {
      // A link left behind by a device that went leads nowhere; a pattern as
      // wide as /dev/* makes slots of the serial ports only.
      if (PortPresent(found.gl_pathv[i]) && serial::detail::ExamineTty(found.gl_pathv[i]).serial)
        ports.emplace_back(found.gl_pathv[i]);
    }
  }
  globfree(&found);
  return ports;
}

std::optional<std::string> PortPlugging(const std::string& port) {
  // A bare name ("ttyUSB0") is a device in /dev, as everywhere in the program.
  const std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
  struct stat node {};
  struct stat name {};
  if (stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode) || lstat(path.c_str(), &name) != 0) return std::nullopt;
  // udev makes the node and its links anew for every device plugged in.
  return std::to_string(name.st_ino) + ":" + std::to_string(node.st_ino) + ":" + std::to_string(node.st_rdev);
}

}  // namespace varo
