// Interim Windows port layer: opens no port and lists none, so that the rest
// of the Windows build links and its logic tests run until serial_port_windows.cpp
// and the registry port list are in the tree (CMake then leaves this file out).
#include <windows.h>

#include <system_error>

#include "serial/ComSetupFrm.h"
#include "serial/platform/port_users_linux.h"
#include "serial/serial_port.h"

namespace varo::serial {

std::string PortDevicePath(const std::string& name) {
  if (name.size() > 4 && name.compare(0, 3, "COM") == 0) return "\\\\?\\" + name;
  return name;
}
std::string SystemErrorText(int code) { return std::system_category().message(code); }
std::vector<PortInfo> ListPortInfo() { return {}; }
std::vector<PortHolder> FindPortHolders(const std::string&) { return {}; }
DeviceAccess ExamineDeviceAccess(const std::string&) { return {}; }

struct SerialPort::Impl {};
SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}
SerialPort::~SerialPort() = default;
bool SerialPort::Open(const std::string&) { return false; }
void SerialPort::Close() {}
bool SerialPort::IsOpen() const { return false; }
bool SerialPort::ApplyLineSettings(const LineSettings&) { return false; }
std::optional<LineSettings> SerialPort::ReadLineSettings() const { return std::nullopt; }
bool SerialPort::SetBaudRate(std::uint32_t) { return false; }
long SerialPort::Read(std::uint8_t*, std::size_t, std::chrono::milliseconds) { return -1; }
long SerialPort::Write(const std::uint8_t*, std::size_t, std::chrono::milliseconds) { return -1; }
bool SerialPort::Drain() { return false; }
bool SerialPort::Purge() { return false; }
bool SerialPort::SetDTR(bool) { return false; }
bool SerialPort::SetRTS(bool) { return false; }
std::optional<std::uint32_t> SerialPort::ModemStatus() const { return std::nullopt; }
void SerialPort::Cancel() {}
void SerialPort::ClearCancel() {}
bool SerialPort::Cancelled() const { return false; }
int SerialPort::LastError() const { return ERROR_NOT_SUPPORTED; }

}  // namespace varo::serial
