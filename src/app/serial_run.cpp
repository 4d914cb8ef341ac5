// The serial-number run: log file, device check, dialog, writing and testing the number, log line.
#include "app/serial_run.h"

#include <filesystem>
#include <fstream>
#include <optional>

#include "device/UnitDieselTerminalCOM.h"
#include "package/UnitUtils.h"
#include "package/ansi_text.h"
#include "serialno/serial_log.h"
#include "serialno/serial_settings.h"

namespace varo {

namespace {

constexpr std::uint8_t kSerialRegister = 2;
constexpr std::uint8_t kIdentRegister = 0;
constexpr std::int64_t kNoSerial = 65535;
constexpr int kAttempts = 4;

using device::TDieselTerminalCOMSearch;
using device::TRegisterValue;

bool FileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

std::optional<std::int64_t> Serial(const TDieselTerminalCOMSearch& term) {
  return term.Registers(kSerialRegister).AsInt64();
}

void SetSerialValue(TDieselTerminalCOMSearch& term, std::int64_t n) {
  term.SetRegisters(kSerialRegister, TRegisterValue(static_cast<std::uint16_t>(n)));
  (void)term.WriteRegister(kSerialRegister, false, 0);
}

// Writing n, then reading it back. The cached value already holds n after the
// write, so only a read that the device answered can confirm it.
bool WriteAndConfirm(TDieselTerminalCOMSearch& term, std::int64_t n) {
  SetSerialValue(term, n);
  if (!term.ReadRegister(kSerialRegister, false)) return false;
  return Serial(term) == n;
}

}  // namespace

void TakePackageFields(SerialRunState& state, const LoadedPackage& pkg) {
  state.DeviceIdentStr = pkg.DeviceIdentStr;
  state.DetectPortSpeed = pkg.DetectPortSpeed;
  state.DetectPortParity = pkg.DetectPortParity;
}

SerialRun::SerialRun(LoaderUi& ui, MessageBoxes& boxes, SerialDialog& dialog)
    : ui_(ui), boxes_(boxes), dialog_(dialog) {}

SerialOutcome SerialRun::SetSerial(int aManualMode, SerialRunState& state) {
  SerialOutcome out = Serve(aManualMode, state);
  if (recorder_ != nullptr && out.serial >= 0) {
    const std::string problem = recorder_->RecordSerial({state.PortName, out.device_ident, out.serial_before,
                                                         out.serial, out.changed, false, out.file,
                                                         out.logged ? out.log_line : std::string()});
    if (!problem.empty()) ui_.AddMessage(problem);
  }
  return out;
}

SerialOutcome SerialRun::Serve(int aManualMode, SerialRunState& state) {
  SerialOutcome out;

  // Where the log is.
  const bool fromOptions = !state.parSerialFile.empty() || !state.parSerialPath.empty();
  const std::string defaultFolder = fromOptions ? std::string() : serialno::GetDefSerialPath();
  out.file = serialno::SerialLogFileName(state.parSerialFile, state.parSerialPath, state.DeviceIdentStr,
                                         defaultFolder, out.file_from_default);
  const std::string& file = out.file;

  // A missing log.
  bool withoutFile = false;
  if (!FileExists(file)) {
    if (aManualMode == 0) return out;
    if (aManualMode == 1) {
      const BoxAnswer a = boxes_.ShowBox("Serial log-file not found: \r\n" + file + "\r\n" + "Create new file?",
                                         "Error", BoxIcon::kError, BoxButtons::kYesNoCancel);
      if (a == BoxAnswer::kCancel) return out;
      if (a == BoxAnswer::kYes) {
        std::string ignored;  // a file that could not be made fails to open below
        (void)serialno::CreateSerialLog(file, ignored);
      } else {
        withoutFile = true;
      }
    } else {
      withoutFile = true;
    }
  }

  // Reading it, under its lock when asked to hold it until the line is in.
  std::optional<serialno::SerialLogLock> lock;
  serialno::SerialLogSummary summary;
  if (!withoutFile) {
    if (hold_log_lock_ && !file.empty()) lock.emplace(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      if (aManualMode != 0) {
        boxes_.ShowBox("Can't open serial log-file: \r\r" + file, "Error", BoxIcon::kError, BoxButtons::kOk);
      }
    } else {
      summary = serialno::ReadSerialLog(in);
    }
  }
  out.max = summary.Max;
  out.last = summary.Last;
  out.max_line = serialno::SerialDisplayLine(summary.Max, summary.MaxText);
  out.last_line = serialno::SerialDisplayLine(summary.Last, summary.LastText);
  out.proposed = summary.Last + 1;
  if (recorder_ != nullptr && !file.empty()) {
    const SerialAllocation a = recorder_->AllocateSerial(file, std::max(1, out.proposed));
    if (a.from_server) {
      out.proposed = a.number;
      out.proposal_from_server = true;
    } else if (!a.error.empty()) {
      out.allocation_error = a.error;
      ui_.AddMessage(a.error);
      if (!state.HandTypedSerial) {
        boxes_.ShowBox(a.error, "Error", BoxIcon::kError, BoxButtons::kOk);
        return out;
      }
    }
  }
  int newSer = out.proposed;
  std::string newMemo = state.SerialMemo;
  std::string newHex;

  // The device.
  serial::tComParam param = device::TDieselTerminalCOM::DefComInitParam();
  param.DCB.baudRate = static_cast<std::uint32_t>(state.DetectPortSpeed);
  param.DCB.parity = static_cast<std::uint8_t>(state.DetectPortParity & 0xFF);
  auto term = device::CreateTerminal<TDieselTerminalCOMSearch>(state.PortName, param);
  term->SetVerInfo({{"", 0}, {"", 0}});
  const bool connected = term->TerminalInitialized();
  if (connected) {
    device::TRegistersAdresSet both;
    both.set(kIdentRegister);
    both.set(kSerialRegister);
    (void)term->ReadRegisters(both, false);
    out.device_ident = AnsiToUtf8(term->Registers(kIdentRegister).AsText());
    const auto before = Serial(*term);
    if (before && *before != kNoSerial) out.serial_before = static_cast<int>(*before);
  }

  if (aManualMode != 0 && connected) {
    ui_.AddMessage("Check serial...");
    bool answered = false;
    for (int i = 0; i < kAttempts && !answered; ++i) answered = term->ReadRegister(kSerialRegister, false);
    const auto v = answered ? Serial(*term) : std::nullopt;
    if (!v) {
      ui_.AddMessage("Error: Device not found");
    } else if (*v == kNoSerial) {
      ui_.AddMessage("Serial is empty");
    } else {
      ui_.AddMessage("Serial : " + std::to_string(*v));
      const bool overwritten = WriteAndConfirm(*term, *v + 1);
      if (overwritten) ui_.AddMessage("Error: an invalid serial handler was detected");
      SetSerialValue(*term, *v);
      if (overwritten) {
        boxes_.ShowBox("An invalid serial handler was detected", "Error", BoxIcon::kError, BoxButtons::kOk);
      }
    }
  }

  ui_.CloseHistoryList();
  out.dialog_shown = true;
  out.dialog_accepted = dialog_.doExecute(term.get(), file, out.max_line, out.last_line, newSer, newMemo, newHex,
                                          out.file_from_default);
  if (!out.dialog_accepted) return out;
  state.SerialMemo = newMemo;

  if (!newHex.empty()) {
    out.hex_text = newHex;
    if (connected) {
      ui_.AddMessage("Update new serial : ");
      const std::string text = Utf8ToAnsi(newHex);
      std::vector<std::uint8_t> bytes(text.size());
      const int n = HexTextToBytes(text, bytes.data(), static_cast<int>(text.size()), true);
      bytes.resize(static_cast<std::size_t>(std::max(0, n)));
      out.hex_bytes = bytes;
      term->SetRegisters(kIdentRegister, TRegisterValue(bytes));
      (void)term->WriteRegister(kIdentRegister, false, 0);
    }
    return out;
  }

  const int n = newSer;
  out.serial = n;
  bool handlerTestRan = false;
  if (connected) {
    ui_.AddMessage("Set new serial : " + std::to_string(n));
    (void)term->ReadRegister(kSerialRegister, false);
    for (int i = 0; i < kAttempts && !out.changed; ++i) {
      if (WriteAndConfirm(*term, n)) {
        out.changed = true;
        ui_.AddMessage("Serial changed");
      }
    }
    ui_.AddMessage("Test serial...");
    handlerTestRan = true;
    out.handler_failed = WriteAndConfirm(*term, 0);
    for (int i = 0; i < kAttempts; ++i) {
      if (WriteAndConfirm(*term, n)) {
        out.changed = true;
        ui_.AddMessage("Test serial - OK. (s/n:" + std::to_string(n) + " )");
        break;
      }
    }
    if (out.handler_failed) ui_.AddMessage("Error: an invalid serial handler was detected");
  }
  term.reset();

  // The line goes in (and to disk) before anything calls the run a success.
  if (out.changed) {
    out.log_line = serialno::SerialLogLine(n, serialno::TodayShortDate(), newMemo);
    out.logged = serialno::AppendSerialLogLine(file, out.log_line, lock && lock->Locked(), out.log_error);
  }
  lock.reset();

  if (out.changed && out.logged) {
    if (aManualMode != 0) {
      boxes_.ShowBox("Serial changed", "Information", BoxIcon::kInformation, BoxButtons::kOk);
    }
  } else if (out.changed) {
    const std::string where = file.empty() ? std::string("no serial-DB file") : file;
    ui_.AddMessage("Error write DB info: serial " + std::to_string(n) + " is in the device but not in " + where +
                   " (" + out.log_error + "); line not written: " + out.log_line);
    boxes_.ShowBox("Error write DB info\r\nThe device took serial " + std::to_string(n) +
                       ", but it is NOT in the serial-DB:\r\n" + where + "\r\n" + out.log_error +
                       "\r\nLine not written:\r\n" + out.log_line,
                   "Error", BoxIcon::kError, BoxButtons::kOk);
  } else {
    boxes_.ShowBox("Serial not changed", "Error", BoxIcon::kError, BoxButtons::kOk);
  }
  if (handlerTestRan && out.handler_failed) {
    boxes_.ShowBox("An invalid serial handler was detected", "Error", BoxIcon::kError, BoxButtons::kOk);
  }
  return out;
}

}  // namespace varo
