#pragma once
// Which of the main window's actions may be used, as one rule over what the
// window is doing: no widget is asked, so the whole rule is one table.
#include "app/loader_ui.h"

namespace varo::gui {

// What the rule looks at.
struct WindowFacts {
  WindowControls controls;      // the working state's (ControlsFor of the run's mode)
  bool buttons_active = true;   // the file and serial buttons (SetButtonsActive)
  bool updating = false;        // an update run is on
  bool detecting = false;       // a detection's thread is on (a cancelled one still ends its probe)
  bool numbering = false;       // Set Serial's run is on
  bool package_loaded = false;  // the package has an image to send
  bool port_chosen = false;     // a selected row of the port list, or a named port
  bool has_info = false;        // the package has an info text
};

// Enabled or not, per action.
struct ActionStates {
  bool send = false;         // ActionSend
  bool stop = false;         // ActionStop
  bool detect = false;       // ActionDetect
  bool stop_detect = false;  // ActionStopDetect
  bool send_all = false;     // ActionSendAll
  bool search = false;       // ActionSearch
  bool reload = false;       // ActionReload
  bool open_file = false;    // ActionOpenfile
  bool show_info = false;    // ActionShowInfo
  bool serial = false;       // ActionSerial
  bool station = false;      // ActionStation
  bool operator==(const ActionStates&) const = default;
};

ActionStates ActionRules(const WindowFacts& facts);

}  // namespace varo::gui
