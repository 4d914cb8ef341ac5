// Who holds a port, on Windows: not to be told. A COM port is opened
// exclusively, and which process has it open is known only to a kernel
// handle search that needs administrator rights, so no holder is ever named;
// device nodes have no owning group either. The advice says what it can
// without them.
#include "serial/platform/port_users.h"

namespace varo::serial {

std::vector<PortHolder> FindPortHolders(const std::string& /*path*/) { return {}; }

DeviceAccess ExamineDeviceAccess(const std::string& /*path*/) { return {}; }

}  // namespace varo::serial
