#pragma once
// The runs the window's options ask for at start-up (/LASTPORT /START,
// /SEARCH, /START, /STATION, /CLOSE), in their order, and what a script that
// asked for an update and got none is told.
#include <string>

#include "app/command_line.h"

namespace varo::gui {

// What the script asks of the window.
class StartupHost {
 public:
  virtual ~StartupHost() = default;
  // Each as a person would start it, its rule first, and waited for. False
  // when the rule kept the update from starting.
  virtual bool StartUpdate() = 0;
  virtual void StartDetection() = 0;
  virtual void OpenStation() = 0;
  // Why an update cannot start now ("" : it can).
  virtual std::string UpdateNotStartedReason() = 0;
  virtual int ExitCode() const = 0;
  virtual void SetExitCode(int code) = 0;
  virtual void HistoryLine(const std::string& line) = 0;
  virtual void RequestTerminate() = 0;
};

void RunStartupScript(const CommandLineParams& params, StartupHost& host);

}  // namespace varo::gui
