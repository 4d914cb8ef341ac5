// Slots named one by one or by a pattern.
#include "app/slot_ports.h"

#include <algorithm>
#include <stdexcept>

#include "platform/utf8_path.h"

namespace varo {

// The slot is split at the first '=': "A=COM3" gives name A and port COM3; "COM3" takes its name
// from the port; "=COM3" or "A=" throws.
SlotPort ParseSlot(const std::string& text) {
  const auto eq = text.find('=');
  SlotPort slot;
  if (eq == std::string::npos) {
    slot.port = text;
    slot.name = SlotNameOf(text);
  } else {
    slot.name = text.substr(0, eq);
    slot.port = text.substr(eq + 1);
  }
  if (slot.name.empty() || slot.port.empty()) throw std::invalid_argument("a slot is NAME=PORT: " + text);
  return slot;
}

std::string SlotNameOf(const std::string& port) {
  // The name is the last path component, e.g. "/dev/ttyUSB0" gives "ttyUSB0"; when that is empty
  // the whole port text is the name.
  const std::string name = Utf8FromPath(PathFromUtf8(port).filename());
  return name.empty() ? port : name;
}

SlotPattern::SlotPattern(const std::string& text) : text_(text) {
  // Only text containing "vid=" or "pid=" becomes a USB filter; any other text is matched against
  // port names.
  if (text.find("vid=") != std::string::npos || text.find("pid=") != std::string::npos)
    filter_ = serial::ParsePortFilter(text);
}

std::vector<std::string> SlotPattern::Present() const {
  std::vector<std::string> ports =
      filter_ ? serial::MatchingPorts(*filter_, serial::ListPortIdentities()) : PortsMatching(text_);
  // Sorted so the same ports come back in the same order whichever lookup found them.
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace varo
