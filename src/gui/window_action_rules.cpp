// The main window's enabling rules.
#include "gui/window_action_rules.h"

namespace varo::gui {

ActionStates ActionRules(const WindowFacts& f) {
  const WindowControls& c = f.controls;
  // One run at a time: an update, a detection or a number being written.
  const bool busy = f.updating || f.detecting || f.numbering;
  ActionStates a;
  a.send = !busy && c.send_enabled && f.port_chosen && f.package_loaded;
  a.stop = c.stop_enabled;
  a.detect = c.detect_enabled && !f.detecting && !f.numbering;
  a.stop_detect = c.stop_detect_enabled;
  // Switched only between runs.
  a.send_all = c.port_list_enabled;
  // The serial run records against the package: it stays as it is meanwhile.
  a.search = a.reload = a.open_file = a.serial = f.buttons_active && !f.numbering;
  a.show_info = f.buttons_active && f.has_info;
  // The station view takes the package as it is: not while a run may reload it.
  a.station = !busy;
  return a;
}

}  // namespace varo::gui
