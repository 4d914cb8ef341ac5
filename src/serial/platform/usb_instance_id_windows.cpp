// Reading a device instance id for the USB identity it carries.
#include "serial/platform/usb_instance_id_windows.h"

#include <cctype>
#include <vector>

namespace varo::serial {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts(1);
  for (const char c : s) {
    if (c == sep) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// "VID_0403" -> 0x0403.
std::optional<std::uint16_t> Field(const std::string& part, const char* prefix) {
  const std::string p(prefix);
  if (Upper(part).rfind(p, 0) != 0 || part.size() != p.size() + 4) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = p.size(); i < part.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(part[i])));
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<UsbInstanceId> ParseUsbInstanceId(const std::string& id) {
  const std::vector<std::string> levels = Split(id, '\\');
  if (levels.size() != 3) return std::nullopt;
  const std::string bus = Upper(levels[0]);
  const bool ftdi = bus == "FTDIBUS";
  if (bus != "USB" && !ftdi) return std::nullopt;
  const std::vector<std::string> fields = Split(levels[1], ftdi ? '+' : '&');
  if (fields.size() < 2) return std::nullopt;
  const auto vid = Field(fields[0], "VID_");
  const auto pid = Field(fields[1], "PID_");
  if (!vid || !pid) return std::nullopt;
  UsbInstanceId result{*vid, *pid, {}};
  if (ftdi) {
    if (fields.size() >= 3 && fields[2].size() > 1) result.serial = fields[2].substr(0, fields[2].size() - 1);
  } else if (fields.size() == 2 && levels[2].find('&') == std::string::npos) {
    // A whole device with a serial number of its own; an interface (MI_xx) or
    // an id with '&' in it is a number Windows made up.
    result.serial = levels[2];
  }
  return result;
}

}  // namespace varo::serial
