// Port filters by USB identity: reading them and matching port records.
#include "serial/port_filter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace varo::serial {

namespace {

// Takes one to four hex digits after an optional 0x: "0x0403" loses its prefix and gives 0x0403,
// "0x" alone keeps it and fails because parsing stops at the x, and "10000" fails the length test,
// so the result always fits 16 bits.
std::uint16_t ParseHexId(const std::string& key, const std::string& value) {
  std::string digits = value;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
  if (digits.empty() || digits.size() > 4 || ec != std::errc() || end != digits.data() + digits.size())
    throw PortFilterError(key + " wants up to four hexadecimal digits (as in 0403), not \"" + value + "\"");
  return static_cast<std::uint16_t>(number);
}

}  // namespace

PortFilter ParsePortFilter(const std::string& text) {
  PortFilter filter;
  if (text.empty()) throw PortFilterError("the port filter is empty; write it as vid=0403,pid=6001[,serial=...]");
  std::size_t start = 0;
  // The <= makes an empty item after a trailing comma still get read and rejected as no key=value
  // pair. For "vid=0403,pid=6001" the first item ends at the comma at 8, the second at the end
  // (npos clamped to 17), then start becomes 18 and the loop ends.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos)
      throw PortFilterError("\"" + item + "\" is no key=value pair; write the filter as vid=0403,pid=6001[,serial=...]");
    const std::string key = item.substr(0, eq);
    // Only the first '=' splits, so a serial value may itself contain '='.
    const std::string value = item.substr(eq + 1);
    const auto once = [&](bool given) {
      if (given) throw PortFilterError(key + " is given twice");
    };
    if (key == "vid") {
      once(filter.vid.has_value());
      filter.vid = ParseHexId(key, value);
    } else if (key == "pid") {
      once(filter.pid.has_value());
      filter.pid = ParseHexId(key, value);
    } else if (key == "serial") {
      once(filter.serial_number.has_value());
      if (value.empty()) throw PortFilterError("serial wants a value");
      filter.serial_number = value;
    } else {
      throw PortFilterError("unknown key \"" + key + "\"; the keys are vid, pid and serial");
    }
    start = comma + 1;
  }
  return filter;
}

// Writes vid, pid and serial in that fixed order whatever order they were parsed in, ids as four
// lower-case hex digits: vid 0x403 becomes vid=0403.
std::string PortFilterText(const PortFilter& filter) {
  std::string text;
  const auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ",") + item; };
  char buf[16];
  if (filter.vid) {
    std::snprintf(buf, sizeof buf, "vid=%04x", unsigned{*filter.vid});
    add(buf);
  }
  if (filter.pid) {
    std::snprintf(buf, sizeof buf, "pid=%04x", unsigned{*filter.pid});
    add(buf);
  }
  if (filter.serial_number) add("serial=" + *filter.serial_number);
  return text;
}

// A missing vid or pid stays unset in the filter and then matches any value; an empty serial is
// left unset so serials are not compared.
PortFilter FilterFor(const PortIdentity& port) {
  PortFilter filter{port.vid, port.pid, std::nullopt};
  if (!port.serial_number.empty()) filter.serial_number = port.serial_number;
  return filter;
}

bool PortMatches(const PortFilter& filter, const PortIdentity& port) {
  // A port without USB identity never matches, even an empty-valued filter.
  if (!port.vid || !port.pid) return false;
  if (filter.vid && *filter.vid != *port.vid) return false;
  if (filter.pid && *filter.pid != *port.pid) return false;
  // The serial is compared exactly, case included; fields the filter leaves unset match anything.
  if (filter.serial_number && *filter.serial_number != port.serial_number) return false;
  return true;
}

std::vector<std::string> MatchingPorts(const PortFilter& filter, const std::vector<PortIdentity>& ports) {
  std::vector<std::string> names;
  for (const PortIdentity& p : ports)
    if (PortMatches(filter, p)) names.push_back(p.path);
  return names;
}

}  // namespace varo::serial
