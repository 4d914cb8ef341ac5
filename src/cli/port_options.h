#pragma once
// Options that name ports or watch them, shared by the commands that talk to
// devices: --port-filter picks the present ports by their USB adapter, --trace
// writes every byte to a file.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "serial/port_filter.h"
#include "serial/port_identity.h"
#include "serial/port_trace.h"

namespace varo::cli {

inline constexpr int kExitNoMatchingPort = 2;

// The ports matching a --port-filter text, into `ports`. Returns 0, or the
// exit code after saying why on stderr: 1 for a filter that cannot be read,
// 2 when no present port matches.
// `why`, when given, gets the reason without the command's name.
inline int PortsFromFilter(const std::string& command, const std::string& text, std::vector<std::string>& ports,
                           std::string* why = nullptr) {
  const auto refuse = [&](int code, const std::string& reason) {
    std::cerr << "varo " << command << ": " << reason << "\n";
    if (why != nullptr) *why = reason;
    return code;
  };
  serial::PortFilter filter;
  try {
    filter = serial::ParsePortFilter(text);
  } catch (const serial::PortFilterError& e) {
    return refuse(1, std::string("--port-filter: ") + e.what());
  }
  const auto present = serial::ListPortIdentities();
  ports = serial::MatchingPorts(filter, present);
  if (!ports.empty()) return 0;
  std::string usb;
  for (const auto& p : present)
    if (p.vid && p.pid) usb += "\n  " + p.path + "  " + serial::PortFilterText(serial::FilterFor(p));
  return refuse(kExitNoMatchingPort, "no serial port matches " + serial::PortFilterText(filter) + "." +
                                         (usb.empty() ? " No USB serial port is present."
                                                      : " USB serial ports present:" + usb));
}

// Switches the program-wide port trace on for --trace FILE. Returns 0, or 1
// after saying why on stderr.
inline int StartTrace(const std::string& command, const std::string& path, std::string* why = nullptr) {
  if (path.empty()) return 0;
  const std::string error = serial::StartProgramTrace(path);
  if (error.empty()) return 0;
  std::cerr << "varo " << command << ": " << error << "\n";
  if (why != nullptr) *why = error;
  return 1;
}

// Switches the program-wide port trace off when the command ends, however it ends.
struct TraceScope {
  TraceScope() = default;
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;
  ~TraceScope() { serial::StopProgramTrace(); }
};

// Adds --port-filter and --trace to a command.
inline void AddPortFilterOption(CLI::App& sub, std::string& filter) {
  sub.add_option("--port-filter", filter,
                 "every present port whose USB adapter matches, e.g. vid=0403,pid=6001[,serial=A50285BI]; "
                 "none matching is exit code 2");
}
inline void AddTraceOption(CLI::App& sub, std::string& path) {
  sub.add_option("--trace", path, "append every byte sent and received, with time stamps, to FILE");
}

}  // namespace varo::cli
