#pragma once
// Who holds a device open, and who may open it: what the system tells about a
// port that would not open.
#include <sys/types.h>

#include <string>
#include <vector>

namespace varo::serial {

// A process with the device open.
struct PortHolder {
  pid_t pid = 0;
  std::string command;  // its name as the kernel keeps it (/proc/PID/comm)
  bool operator==(const PortHolder&) const = default;
};

// Every process that has the character device at `path` open (through any of
// its names), in process-id order. Processes whose descriptors cannot be read
// (another user's, without root) are missed.
std::vector<PortHolder> FindPortHolders(const std::string& path);

// The group that owns the device node and what the running user has of it.
struct DeviceAccess {
  std::string group;             // empty when the node cannot be examined
  unsigned mode = 0;             // permission bits of the node
  bool process_in_group = false;  // this process carries the group now
  bool user_in_group = false;     // the user is listed as a member (takes effect at the next login)
};
DeviceAccess ExamineDeviceAccess(const std::string& path);

}  // namespace varo::serial
