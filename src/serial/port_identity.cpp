// What port identities share on every system.
#include <cstdio>

#include "serial/port_identity.h"

namespace varo::serial {

std::string UsbIdText(const PortIdentity& port) {
  if (!port.vid || !port.pid) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X:%04X", unsigned{*port.vid}, unsigned{*port.pid});
  return buf;
}

}  // namespace varo::serial
