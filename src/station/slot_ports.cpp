// Slots named one by one or by a pattern.
#include "station/slot_ports.h"

#include <algorithm>
#include <stdexcept>

#include "platform/utf8_path.h"
#include "serial/same_port.h"

namespace varo {

// Splits at the first '=' only, so "A=/dev/x=y" gives name "A" and port "/dev/x=y". Text with no
// '=' is taken whole as the port and named by SlotNameOf ("/dev/ttyUSB0" becomes "ttyUSB0").
// "=COM3" and "" both end with an empty field and throw.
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

// Compares each pair once (j < i) and throws at the first clash, naming the earlier slot first.
// Names must match exactly to clash, while ports go through SamePort, so two spellings of one
// device also clash.
void CheckDistinctSlots(const std::vector<SlotPort>& slots) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const SlotPort& earlier = slots[j];
      const SlotPort& slot = slots[i];
      if (earlier.name == slot.name) throw std::invalid_argument("two slots are named " + slot.name);
      if (serial::SamePort(earlier.port, slot.port))
        throw std::invalid_argument("slots " + earlier.name + " and " + slot.name + " are one port (" + slot.port +
                                    "): a port is one slot");
    }
  }
}

// Takes the last path component ("COM3" stays "COM3"). A path with no file name, such as one
// ending in '/', falls back to the whole text so the name is never empty for a non-empty port.
std::string SlotNameOf(const std::string& port) {
  const std::string name = Utf8FromPath(PathFromUtf8(port).filename());
  return name.empty() ? port : name;
}

// The test looks for the substrings anywhere in the text, so any text containing "vid=" or "pid="
// is read as a USB filter.
SlotPattern::SlotPattern(const std::string& text) : text_(text) {
  if (text.find("vid=") != std::string::npos || text.find("pid=") != std::string::npos)
    filter_ = serial::ParsePortFilter(text);
}

// Sorting gives name order whatever order the system lists ports in.
std::vector<std::string> SlotPattern::Present() const {
  std::vector<std::string> ports =
      filter_ ? serial::MatchingPorts(*filter_, serial::ListPortIdentities()) : PortsMatching(text_);
  std::sort(ports.begin(), ports.end());
  return ports;
}

// Each pattern is parsed and looked up afresh, so a notice reflects the ports present at this
// call.
std::vector<std::string> UnmatchedPatternNotices(const std::vector<std::string>& patterns) {
  std::vector<std::string> notices;
  for (const auto& p : patterns) {
    if (SlotPattern(p).Present().empty()) notices.push_back("no port matches " + p + " (yet): its slots appear as ports do");
  }
  return notices;
}

}  // namespace varo
