#pragma once
// What the window shows and asks while it runs an operation. The window
// implements it with widgets; the varo tool and the tests with plain code.
#include <string>

namespace varo {

namespace bootloader {
class BootloaderSession;
}

// Working states of the window that an update run switches between.
enum class WindowMode { Idle, Updating };

// What each state enables and shows.
struct WindowControls {
  bool sendVisible = true;      // BtnSend
  bool stopVisible = false;     // BtnStop (focused while shown)
  bool sendEnabled = true;      // ActionSend (then further limited by its rule)
  bool detectEnabled = true;    // ActionDetect
  bool portEditEnabled = true;  // EditPort
  bool portListEnabled = true;  // ListBoxPort
  bool buttonsActive = true;    // open, reload, search file, show info, serial
  bool historyDropped = false;  // the message history list
  bool operator==(const WindowControls&) const = default;
};

WindowControls ControlsFor(WindowMode mode);

class LoaderUi {
 public:
  virtual ~LoaderUi() = default;
  // One history line (UTF-8); the window time-stamps it.
  virtual void AddMessage(const std::string& text) = 0;
  // Below 0 hides the bar, 0..1 a fraction, above 1 a running bar and the power hint.
  virtual void SetProgress(double x) = 0;
  // Lets the window handle pending input (Cancel, Esc, a close request).
  virtual void ProcessMessages() {}
  // Asks the program to end once control is back in its main loop.
  virtual void RequestTerminate() {}
  // The port field shows this port.
  virtual void ShowPortName(const std::string& /*name*/) {}
  virtual void ShowWindowState(WindowMode /*mode*/, const WindowControls& /*controls*/) {}
};

// Makes the ui the session's message and progress sink (empty hooks on null).
void ConnectLoaderHooks(bootloader::BootloaderSession& session, LoaderUi* ui);

}  // namespace varo
