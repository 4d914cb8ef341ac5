// A display on Windows: the process's window station is the interactive one.
// A service, a task run "whether the user is logged on or not" and an ssh
// login get a station no one sees, where a message box waits for ever.
#include "platform/display.h"

#include <windows.h>

namespace varo {

bool HasDisplay() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  // Not told: assume the desktop, as every Windows program does.
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace varo
