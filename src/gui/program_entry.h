#pragma once
// The window program from its options to its exit code: the main window's
// start-up, the help box after it, the main loop unless the start-up asked
// to end, and the window's destruction.
#include <functional>
#include <string>
#include <vector>

namespace varo {
class SerialDialog;
}

namespace varo::gui {

class WindowPrompts;
class TFormLoaderMain;

// runLoop runs the main loop (QApplication::exec in the program); it is not
// called when the start-up sequence already asked the program to end.
// afterStartUp, when given, sees the window once the help box is done.
// serialDialog: the serial-number dialog; without one the serial-number
// service is off.
int RunLoader(const std::vector<std::string>& args, WindowPrompts& prompts, const std::function<void()>& runLoop,
              const std::function<void(TFormLoaderMain&)>& afterStartUp = {}, SerialDialog* serialDialog = nullptr);

}  // namespace varo::gui
