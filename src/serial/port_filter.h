#pragma once
// Picking ports by their USB adapter instead of their number:
// "vid=0403,pid=6001[,serial=A50285BI]" matches every present port whose
// adapter has all the values given.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/port_identity.h"

namespace varo::serial {

struct PortFilter {
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::optional<std::string> serial_number;  // exact, case as the adapter reports it
  bool operator==(const PortFilter&) const = default;
};

// A filter text that cannot be read; what() says why.
class PortFilterError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads "key=value" pairs separated by commas; keys vid, pid (hexadecimal, an
// optional 0x) and serial, each at most once. Throws PortFilterError.
PortFilter ParsePortFilter(const std::string& text);

// The filter written back, as the user would write it.
std::string PortFilterText(const PortFilter& filter);

// The filter that picks this port: its vid, pid and, when it has one, serial.
PortFilter FilterFor(const PortIdentity& port);

bool PortMatches(const PortFilter& filter, const PortIdentity& port);

// The paths to open of the matching ports, in list order.
std::vector<std::string> MatchingPorts(const PortFilter& filter, const std::vector<PortIdentity>& ports);

}  // namespace varo::serial
