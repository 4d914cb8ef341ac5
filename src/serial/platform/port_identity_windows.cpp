// Port identities on Windows: the serial-port map gives the port name and
// the kernel's device name; the Ports device class (SetupAPI) adds, for a USB
// adapter, its ids and serial number from the instance id, its maker and
// name, and an FTDI adapter's latency timer from its device parameters.
// There is no by-id name: a COM number already stays with its adapter.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "serial/platform/usb_instance_id_windows.h"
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

// The Ports device class: {4D36E978-E325-11CE-BFC1-08002BE10318}.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

struct PortDevice {
  std::string instanceId, name, maker;
  std::optional<int> latencyMs;
};

std::string Property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  wchar_t buf[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type, reinterpret_cast<BYTE*>(buf),
                                         sizeof buf - sizeof(wchar_t), nullptr) ||
      type != REG_SZ)
    return {};
  return Utf8(buf);
}

// The present devices of the Ports class by their port name (upper case).
std::map<std::string, PortDevice> PortDevices() {
  std::map<std::string, PortDevice> devices;
  const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t port[64] = {};
    DWORD type = 0;
    DWORD size = sizeof port - sizeof(wchar_t);
    const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
                           ERROR_SUCCESS &&
                       type == REG_SZ;
    PortDevice d;
    DWORD latency = 0;
    size = sizeof latency;
    if (RegQueryValueExW(key, L"LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&latency), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
      d.latencyMs = static_cast<int>(latency);
    RegCloseKey(key);
    if (!named) continue;
    wchar_t id[512] = {};
    if (SetupDiGetDeviceInstanceIdW(set, &info, id, 511, nullptr)) d.instanceId = Utf8(id);
    d.name = Property(set, info, SPDRP_FRIENDLYNAME);
    d.maker = Property(set, info, SPDRP_MFG);
    devices[Upper(Utf8(port))] = std::move(d);
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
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

std::vector<PortIdentity> ListPortIdentities() {
  std::vector<PortIdentity> ports = IdentifyPorts(ListPortInfo(), IdentitySources{});
  const auto devices = PortDevices();
  for (PortIdentity& p : ports) {
    const auto d = devices.find(PortKey(p.path));
    if (d == devices.end()) continue;
    if (!d->second.name.empty()) p.product = d->second.name;
    p.manufacturer = d->second.maker;
    p.latency_timer_ms = d->second.latencyMs;
    if (const auto usb = ParseUsbInstanceId(d->second.instanceId)) {
      p.transport = "usb";
      p.vid = usb->vid;
      p.pid = usb->pid;
      p.serial_number = usb->serial;
    }
  }
  return ports;
}

std::optional<PortIdentity> FindPortIdentity(const std::vector<PortIdentity>& ports, const std::string& name) {
  const std::string wanted = PortKey(name);
  if (wanted.empty()) return std::nullopt;
  for (const PortIdentity& p : ports)
    if (PortKey(p.path) == wanted) return p;
  return std::nullopt;
}

}  // namespace varo::serial
