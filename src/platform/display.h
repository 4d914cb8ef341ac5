#pragma once
// Whether the session has a display for windows at all.
namespace varo {

// False on a Linux machine without X11 or Wayland (a script over ssh, CI);
// a Windows desktop session always has one.
bool HasDisplay();

}  // namespace varo
