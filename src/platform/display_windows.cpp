// A display on Windows: the desktop is always there for a program's windows.
#include "platform/display.h"

namespace varo {

bool HasDisplay() { return true; }

}  // namespace varo
