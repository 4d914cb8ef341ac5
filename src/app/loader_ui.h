#pragma once
// What the window shows and asks while it runs an operation. The window
// implements it with widgets; the varo tool and the tests with plain code.
#include <functional>
#include <string>

namespace varo {

namespace bootloader {
class BootloaderSession;
}

// Working states of the window: detection switches between Idle and
// Searching, the update run between Idle and Updating.
enum class WindowMode { Idle, Searching, Updating };

// What each state enables and shows.
struct WindowControls {
  bool send_visible = true;         // BtnSend
  bool stop_visible = false;        // BtnStop (focused while shown)
  bool send_enabled = true;         // ActionSend (then further limited by its rule)
  bool stop_enabled = true;         // ActionStop (its Esc shortcut)
  bool detect_enabled = true;       // ActionDetect
  bool stop_detect_enabled = false; // ActionStopDetect
  bool f3_stops_detect = false;     // F3 belongs to ActionStopDetect, else to ActionDetect
  bool detect_button_stops = false; // BtnDetect runs ActionStopDetect ("Cancel (F3)"), else ActionDetect ("Detect (F3)")
  bool detect_bold = false;         // BtnDetect's font
  bool timer_enabled = true;        // Timer1: port refresh, power-hint blink
  bool port_edit_enabled = true;    // EditPort
  bool port_list_enabled = true;    // ListBoxPort
  bool buttons_active = true;       // open, reload, search file, show info, serial
  bool history_dropped = false;     // the message history list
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
  // Caption of BtnDetect while a detection probes a port ("Cancel (F3) - " + port).
  virtual void ShowDetectCaption(const std::string& /*caption*/) {}
  // The hourglass while a detection runs.
  virtual void SetBusyCursor(bool /*busy*/) {}
  // Closes the message history's drop-down (before the serial-number dialog).
  virtual void CloseHistoryList() {}
  // Runs call where the window's data lives (its port list, state and exit
  // code) and returns once it ran. Here at once; a window whose runs go to a
  // worker thread carries the call over to its own thread.
  virtual void RunOnWindowThread(const std::function<void()>& call) { call(); }
};

// Makes the ui the session's message and progress sink (empty hooks on null).
void ConnectLoaderHooks(bootloader::BootloaderSession& session, LoaderUi* ui);

}  // namespace varo
