#pragma once
// Why a port would not open, told so that a technician can mend it: who owns
// the device and how to join its group, which program holds it and how to
// stop that program taking it, which ports exist instead. The text goes after
// the opening error text, never in its place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/platform/port_users.h"

namespace varo::serial {

// What the system says about a port that would not open.
struct OpenFailureFacts {
  std::string path;                         // the device path that was opened
  DeviceAccess access;                      // for a refused permission
  std::vector<PortHolder> holders;          // for a busy port
  std::optional<std::uint16_t> vid, pid;    // the busy port's USB adapter, when known
  std::vector<std::string> present_ports;   // for a missing port: what there is now
  std::string node_kind;                    // for a path that is no serial port: what it is
};

// The one place the advice texts are built. Empty when the code has none.
std::string OpenFailureAdvice(int code, const OpenFailureFacts& facts);

// Collects the facts the code calls for (nothing else is looked up).
OpenFailureFacts GatherOpenFailureFacts(const std::string& path, int code);

// Both in one: the advice for `path` that failed to open with `code`.
std::string DiagnoseOpenFailure(const std::string& path, int code);

// The advice after a line break, or nothing: what opening error texts append.
std::string OpenFailureSuffix(const std::string& path, int code);

}  // namespace varo::serial
