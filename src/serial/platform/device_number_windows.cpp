// The device a port name opens, on Windows: a DOS device name (COM3) by the
// device object it is linked to, a path by the file it names (its volume and
// file index). A port is never opened to find out.
#include <windows.h>

#include <filesystem>
#include <functional>

#include "serial/same_port.h"

#include "platform/utf8_path.h"

namespace varo::serial {

std::optional<DeviceNumber> DeviceOf(const std::string& name) {
  const std::string normal = NormalPortName(name);
  if (normal.empty()) return std::nullopt;
  const std::wstring wide = PathFromUtf8(normal).wstring();
  wchar_t target[1024];
  if (QueryDosDeviceW(wide.c_str(), target, static_cast<DWORD>(std::size(target))) != 0)
    return DeviceNumber{std::hash<std::wstring>{}(std::wstring(target)), 0};
  // A name without a folder is a device's name, or nothing: opening it, even
  // without access, would open the port (raising its lines, taking it from
  // the program that holds it). Only paths are looked at as files.
  if (normal.find_first_of("\\/") == std::string::npos) return std::nullopt;
  // No access asked for: only the file's identity is read.
  const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return DeviceNumber{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace varo::serial
