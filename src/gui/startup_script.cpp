// The start-up script.
#include "gui/startup_script.h"

namespace varo::gui {

void RunStartupScript(const CommandLineParams& params, StartupHost& host) {
  bool done = false;
  bool started = false;
  // The port used last is tried first; only its failure goes on to the rest.
  if (params.parUseLastPort && params.parAutoStart) {
    started = host.StartUpdate();
    done = host.ExitCode() == 0;
  }
  if (!done) {
    if (params.parSearch) host.StartDetection();
    if (params.parAutoStart) {
      const std::string why = host.UpdateNotStartedReason();
      started = host.StartUpdate() || started;
      // A script asked for an update: one that never ran is no success, even
      // after a detection that found the device.
      if (!started) {
        host.SetExitCode(1);
        host.HistoryLine(why.empty() ? "Update not started" : why);
      }
    }
  }
  if (params.parStation) host.OpenStation();
  if (params.parClose) host.RequestTerminate();
}

}  // namespace varo::gui
