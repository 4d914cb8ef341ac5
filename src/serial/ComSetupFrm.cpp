// The port lists in the caller's shapes; the system's list is ListPortInfo
// (platform/port_list_<system>.cpp).
#include "serial/ComSetupFrm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace varo::serial {

namespace {

// Orders names case-insensitively for sorted insertion, passing each char through unsigned char so
// tolower gets a valid argument for bytes above 127.
bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string UsbIdText(const PortInfo& port) {
  // Both IDs must be present; a port with only one of them gets empty text.
  if (!port.usbVid || !port.usbPid) return {};
  char buf[16];
  // %04X pads each ID to four upper-case hex digits, e.g. VID 0x403 and PID 0x6001 give
  // "0403:6001"; nine characters fit the buffer.
  std::snprintf(buf, sizeof buf, "%04X:%04X", unsigned{*port.usbVid}, unsigned{*port.usbPid});
  return buf;
}

void FillComPortLists(const std::vector<PortInfo>& ports, std::vector<std::string>* List,
                      std::vector<std::string>* Names, bool listSorted) {
  if (List == nullptr) return;
  List->clear();
  if (Names != nullptr) Names->clear();
  for (const PortInfo& port : ports) {
    auto at = List->end();
    // upper_bound puts a name after any equal ones already there, so duplicates keep their input
    // order.
    if (listSorted) at = std::upper_bound(List->begin(), List->end(), port.name, LessNoCase);
    const auto index = at - List->begin();
    List->insert(at, port.name);
    if (Names != nullptr) {
      // Names grows in step with List, so the description lands at the same index as its name; the
      // min keeps the position inside Names.
      const auto namesAt = Names->begin() + std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(Names->size()));
      Names->insert(namesAt, port.description);
    }
  }
}

void EnumComPorts(std::vector<std::string>* List) { EnumComPorts(List, nullptr); }

void EnumComPorts(std::vector<std::string>* List, std::vector<std::string>* Names, bool listSorted) {
  if (List == nullptr) return;
  FillComPortLists(ListPortInfo(), List, Names, listSorted);
}

}  // namespace varo::serial
