// Port identities on Windows: what the serial-port map tells (the port name
// and the kernel's device name). There is no by-id name and no sysfs; USB
// details are not looked up, so they stay empty rather than guessed.
#include <algorithm>
#include <cctype>

#include "serial/port_identity.h"

namespace varo::serial {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// "COM3", "com3:", "\\.\COM3" and "\\?\COM3" all name COM3.
std::string PortKey(const std::string& name) {
  std::string s = Upper(name);
  if (s.rfind("\\\\.\\", 0) == 0 || s.rfind("\\\\?\\", 0) == 0) s.erase(0, 4);
  if (!s.empty() && s.back() == ':') s.pop_back();
  return s;
}

}  // namespace

std::vector<PortIdentity> IdentifyPorts(const std::vector<PortInfo>& ports, const IdentitySources& /*sources*/) {
  std::vector<PortIdentity> result;
  result.reserve(ports.size());
  for (const PortInfo& p : ports) {
    PortIdentity id;
    id.path = p.name;
    id.kernel_name = p.description;
    id.description = p.description;
    id.transport = p.transport;
    id.vid = p.usbVid;
    id.pid = p.usbPid;
    id.serial_number = p.usbSerial;
    id.manufacturer = p.usbManufacturer;
    id.product = p.usbProduct;
    result.push_back(std::move(id));
  }
  return result;
}

std::vector<PortIdentity> ListPortIdentities() { return IdentifyPorts(ListPortInfo(), IdentitySources{}); }

std::optional<PortIdentity> FindPortIdentity(const std::vector<PortIdentity>& ports, const std::string& name) {
  const std::string wanted = PortKey(name);
  if (wanted.empty()) return std::nullopt;
  for (const PortIdentity& p : ports)
    if (PortKey(p.path) == wanted) return p;
  return std::nullopt;
}

}  // namespace varo::serial
