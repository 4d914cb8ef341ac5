// The machine-wide serial log folder on Linux: where the package build put it.
#include "platform/machine_folder.h"

#ifndef VARO_SERIAL_LOG_DIR
#define VARO_SERIAL_LOG_DIR "/var/lib/varo-firmware-update/serial"
#endif

namespace varo {

std::string MachineSerialFolder() {
  std::string folder = VARO_SERIAL_LOG_DIR;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace varo
