#pragma once
// One serial-number run's working state, shared by the run's parts
// (serial_run.cpp: the log, the proposal, the dialog, the report;
// serial_run_device.cpp: the device).
#include <optional>
#include <string>

#include "app/serial_run.h"
#include "device/UnitDieselTerminalCOM.h"
#include "serialno/serial_log.h"

namespace varo {

struct SerialRun::Pass {
  Pass(SerialMode m, SerialRunState& s) : mode(m), state(s) {}
  SerialMode mode;
  SerialRunState& state;
  SerialOutcome out;

  std::string setting;           // the stored default folder the log's name came from
  bool logMissing = false;       // the dialog opened without a log: Write asks for it
  bool logVanished = false;      // ... because the one this copy used has gone
  std::optional<serialno::LockedSerialLog> log;
  serialno::SerialLogSummary summary;

  device::TerminalPtr<device::TDieselTerminalCOMSearch> term;
  bool connected = false;

  int number = 0;                // what the operator chose
  std::string memo;
  std::string line, unconfirmedLine;
  bool testFailed = false;       // the handler test after the write took 0
};

}  // namespace varo
