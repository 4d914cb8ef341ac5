// Port identities on Linux: libserialport's list completed from /dev/serial/by-id and sysfs.
#include "serial/port_identity.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "serial/serial_port.h"

namespace varo::serial {

namespace {

namespace fs = std::filesystem;

// Empty on any failure, such as a path that does not exist; callers treat empty as no match.
std::string Canonical(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::canonical(p, ec);
  return ec ? std::string() : c.string();
}

// Only the first line is read; a missing file gives empty text.
std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<unsigned> ParseNumber(const std::string& text, int base) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Rejects empty text, trailing characters and overflow, so "0403" in base 16 gives 1027 but
  // "12ms" gives nothing.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first by-id link that leads to the same device.
std::string ByIdName(const fs::path& byIdDir, const std::string& canonicalPath) {
  // Links that fail to resolve canonicalize to empty, so an empty path would match them; return
  // early instead.
  if (canonicalPath.empty()) return {};
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec))
    if (Canonical(it->path()) == canonicalPath) names.push_back(it->path().string());
  // Sorted so the chosen name does not depend on directory order.
  std::sort(names.begin(), names.end());
  return names.empty() ? std::string() : names.front();
}

// USB details from the nearest USB device above the tty in sysfs.
void FillUsbFromSysfs(const fs::path& deviceDir, PortIdentity& id) {
  std::error_code ec;
  // Walks up from the device directory until the root or an error; an error from fs::exists below
  // also ends the walk.
  for (fs::path dir = fs::canonical(deviceDir, ec); !ec && !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec) || !fs::exists(dir / "idProduct", ec)) continue;
    const auto vid = ParseNumber(ReadLine(dir / "idVendor"), 16);
    const auto pid = ParseNumber(ReadLine(dir / "idProduct"), 16);
    // A directory with id files that do not parse ends the search instead of going further up.
    if (!vid || !pid) return;
    id.vid = static_cast<std::uint16_t>(*vid);
    id.pid = static_cast<std::uint16_t>(*pid);
    // Values from the port list are kept; sysfs fills only blank ones.
    if (id.serial_number.empty()) id.serial_number = ReadLine(dir / "serial");
    if (id.manufacturer.empty()) id.manufacturer = ReadLine(dir / "manufacturer");
    if (id.product.empty()) id.product = ReadLine(dir / "product");
    // A transport the list already named otherwise is left as it is.
    if (id.transport == "unknown" || id.transport == "native") id.transport = "usb";
    return;
  }
}

PortIdentity Identify(const PortInfo& info, const IdentitySources& sources) {
  PortIdentity id;
  id.path = info.name;
  id.description = info.description;
  id.transport = info.transport;
  id.vid = info.usbVid;
  id.pid = info.usbPid;
  id.serial_number = info.usbSerial;
  id.manufacturer = info.usbManufacturer;
  id.product = info.usbProduct;
  const std::string canonical = Canonical(info.name);
  // Named from the resolved path, so a link such as a by-id name yields the kernel's tty name; the
  // given name is used when resolving fails.
  id.kernel_name = fs::path(canonical.empty() ? info.name : canonical).filename().string();
  id.by_id = ByIdName(sources.by_id_dir, canonical);
  const fs::path deviceDir = sources.sys_class_tty / id.kernel_name / "device";
  // Sysfs is read only when the list lacked either id.
  if (!id.vid || !id.pid) FillUsbFromSysfs(deviceDir, id);
  std::error_code ec;
  const fs::path driver = fs::read_symlink(deviceDir / "driver", ec);
  if (!ec) id.driver = driver.filename().string();
  // Left unset unless the file holds a plain decimal number.
  if (const auto latency = ParseNumber(ReadLine(deviceDir / "latency_timer"), 10))
    id.latency_timer_ms = static_cast<int>(*latency);
  return id;
}

}  // namespace

std::vector<PortIdentity> IdentifyPorts(const std::vector<PortInfo>& ports, const IdentitySources& sources) {
  std::vector<PortIdentity> result;
  result.reserve(ports.size());
  for (const PortInfo& p : ports) result.push_back(Identify(p, sources));
  return result;
}

std::vector<PortIdentity> ListPortIdentities() { return IdentifyPorts(ListPortInfo(), IdentitySources{}); }

std::optional<PortIdentity> FindPortIdentity(const std::vector<PortIdentity>& ports, const std::string& name) {
  // Both the wanted name and each listed path are resolved to their final node, so aliases and
  // links of one device match.
  const std::string wanted = Canonical(PortDevicePath(name));
  if (wanted.empty()) return std::nullopt;
  for (const PortIdentity& p : ports)
    if (Canonical(p.path) == wanted) return p;
  return std::nullopt;
}

}  // namespace varo::serial
