#pragma once
// Whether the session has a display for windows at all.
namespace varo {

// False on a Linux machine without X11 or Wayland (a script over ssh, CI);
// on Windows, false in a window station no one sees (a service, a task run
// without the user logged on, an ssh login).
bool HasDisplay();

}  // namespace varo
