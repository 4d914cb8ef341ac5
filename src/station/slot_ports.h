#pragma once
// Which ports a station's slots are, and whether something is plugged into
// one. Slots are named one by one (NAME=PORT) or by a pattern: a file-name
// pattern (a glob of /dev/serial/by-path names on Linux, of COM names on
// Windows) or a USB filter ("vid=0403,pid=6001"), whose matching ports become
// slots as they appear. Looking never opens a port.
#include <optional>
#include <string>
#include <vector>

#include "serial/port_filter.h"

namespace varo {

struct SlotPort {
  std::string name;  // as the operator sees it
  std::string port;  // what is opened
  bool operator==(const SlotPort&) const = default;
};

// "A=/dev/ttyUSB0"; a bare port names its slot after its file name. Throws
// std::invalid_argument for an empty name or port.
SlotPort ParseSlot(const std::string& text);

// Throws std::invalid_argument when two slots share a name or a port (two
// names of one device are one port): a device is one slot.
void CheckDistinctSlots(const std::vector<SlotPort>& slots);

// The slot name of a port found by a pattern: its file name ("COM3",
// "pci-0000:00:14.0-usb-0:1.2:1.0-port0").
std::string SlotNameOf(const std::string& port);

class SlotPattern {
 public:
  // A USB filter when the text has "vid=" or "pid=", else a file-name pattern.
  // Throws serial::PortFilterError for a filter that cannot be read.
  explicit SlotPattern(const std::string& text);
  // The ports that match now, in name order.
  std::vector<std::string> Present() const;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
  std::optional<serial::PortFilter> filter_;
};

// For each pattern that matches no port now, the line that says so: the
// operator learns why no slot appears. Patterns that cannot be read are
// refused before (SlotPattern).
std::vector<std::string> UnmatchedPatternNotices(const std::vector<std::string>& patterns);

// The ports a file-name pattern matches now (one file per system).
std::vector<std::string> PortsMatching(const std::string& pattern);
// What is plugged in at the port: nothing (nullopt), or a text that changes
// when the port is made anew (a device pulled out and another plugged in
// between two looks); "" where the system cannot tell. One file per system;
// cheap enough to ask every second for many slots.
std::optional<std::string> PortPlugging(const std::string& port);
inline bool PortPresent(const std::string& port) { return PortPlugging(port).has_value(); }

}  // namespace varo
