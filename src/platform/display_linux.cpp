// A display on Linux: an X11 or Wayland session in the environment.
#include "platform/display.h"

#include <cstdlib>

namespace varo {

bool HasDisplay() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace varo
