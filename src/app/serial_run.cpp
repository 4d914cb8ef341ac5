// The serial-number run: log file, device check, dialog, writing and testing the number, log line.
#include "app/serial_run.h"

#include <filesystem>
#include <optional>

#include "device/UnitDieselTerminalCOM.h"
#include "package/UnitUtils.h"
#include "package/ansi_text.h"
#include "platform/utf8_path.h"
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

// Not there at all; a path that cannot be looked at is left for opening to report.
bool Missing(const std::string& path) {
  if (path.empty()) return true;
  std::error_code ec;
  const bool there = std::filesystem::exists(PathFromUtf8(path), ec);
  return !there && !ec;
}

std::optional<std::int64_t> Serial(const TDieselTerminalCOMSearch& term) {
  return term.Registers(kSerialRegister).AsInt64();
}

// True when the device acknowledged the write.
bool SetSerialValue(TDieselTerminalCOMSearch& term, std::int64_t n) {
  term.SetRegisters(kSerialRegister, TRegisterValue(static_cast<std::uint16_t>(n)));
  return term.WriteRegister(kSerialRegister, false, 0);
}

// Writing n, then reading it back. The cached value already holds n after the
// write, so only a read that the device answered can confirm it. acked: the
// device acknowledged the write (it may hold n even when nothing confirms it).
bool WriteAndConfirm(TDieselTerminalCOMSearch& term, std::int64_t n, bool& acked) {
  acked = SetSerialValue(term, n);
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

void SerialRun::Refuse(SerialOutcome& out, const std::string& message, const std::string& box) {
  out.refused = message;
  ui_.AddMessage(message);
  if (!box.empty()) boxes_.ShowBox(box, "Error", BoxIcon::kError, BoxButtons::kOk);
}

SerialOutcome SerialRun::SetSerial(int aManualMode, SerialRunState& state) {
  SerialOutcome out = Serve(aManualMode, state);
  if (recorder_ != nullptr && out.serial >= 0) {
    const std::string problem = recorder_->RecordSerial({state.PortName, out.device_ident, out.serial_before,
                                                         out.serial, out.write == SerialWrite::kChanged,
                                                         out.write == SerialWrite::kUnconfirmed, out.file,
                                                         out.logged ? out.log_line : std::string(), {}});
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

  // A missing log. Without a log nothing is written: a number in a device
  // without its line is a number the next run hands out again.
  if (Missing(file)) {
    if (create_missing_log_) {
      std::string error;
      if (!serialno::CreateSerialLog(file, error)) {
        Refuse(out, "Error: serial-DB " + file + " cannot be created: " + error + "; serial not written",
               "Can't open serial log-file: \r\r" + file + "\r\n" + error);
        return out;
      }
      ui_.AddMessage("Serial log-file created: " + file);
    } else if (aManualMode == 0) {
      return out;
    } else if (aManualMode == 1) {
      const BoxAnswer a = boxes_.ShowBox("Serial log-file not found: \r\n" + file + "\r\n" + "Create new file?",
                                         "Error", BoxIcon::kError, BoxButtons::kYesNoCancel);
      if (a == BoxAnswer::kCancel) return out;
      if (a != BoxAnswer::kYes) {
        Refuse(out, "Error: no serial-DB " + file + "; serial not written", "");
        return out;
      }
      std::string ignored;  // a file that could not be made fails to open below
      (void)serialno::CreateSerialLog(file, ignored);
    } else {
      Refuse(out, "Error: no serial-DB " + file + "; serial not written",
             "Serial log-file not found: \r\n" + file + "\r\nNo serial is written without it.");
      return out;
    }
  }

  // The log opened for writing and locked before the device is touched; held
  // until the line is in when asked to, else taken again at Write.
  std::optional<serialno::LockedSerialLog> log;
  serialno::SerialLogSummary summary;
  const auto lockAndRead = [&]() {
    log.emplace(file, log_lock_patience_, [&] {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(log_lock_patience_).count();
      ui_.AddMessage("Serial log " + file + " is in use by another station; waiting up to " +
                     std::to_string(seconds) + " s");
    });
    if (log->Ok() && log->Read(summary)) return true;
    Refuse(out, "Error: serial-DB " + file + ": " + log->Error() + "; serial not written",
           "Can't open serial log-file: \r\r" + file + "\r\n" + log->Error());
    log.reset();
    return false;
  };
  if (!lockAndRead()) return out;
  if (!hold_log_lock_) log.reset();
  out.max = summary.Max;
  out.last = summary.Last;
  out.max_line = serialno::SerialDisplayLine(summary.Max, summary.MaxText);
  out.last_line = serialno::SerialDisplayLine(summary.Last, summary.LastText);
  out.proposed = summary.Last + 1;
  if (out.proposed > serialno::kMaxSerialNumber) {
    // 65535 is "no serial" to a device: there is no next number.
    Refuse(out, "Error: serial numbers exhausted in " + file, "serial numbers exhausted in " + file);
    return out;
  }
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
      bool acked = false;
      const bool overwritten = WriteAndConfirm(*term, *v + 1, acked);
      if (overwritten) ui_.AddMessage("Error: an invalid serial handler was detected");
      (void)SetSerialValue(*term, *v);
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
  if (!connected) {
    out.write = SerialWrite::kNotChanged;
    boxes_.ShowBox("Serial not changed", "Error", BoxIcon::kError, BoxButtons::kOk);
    return out;
  }
  if (n > serialno::kMaxSerialNumber) {
    Refuse(out, "Error: serial " + std::to_string(n) + " not written: it means no serial to a device",
           "Serial " + std::to_string(n) + " means no serial to a device; it is not written.");
    return out;
  }

  // The log as it is now, under its lock: another station may have taken
  // the number while the dialog was open.
  if (log) {
    if (!log->Read(summary)) {
      Refuse(out, "Error: serial-DB " + file + ": " + log->Error() + "; serial not written",
             "Can't open serial log-file: \r\r" + file + "\r\n" + log->Error());
      return out;
    }
  } else if (!lockAndRead()) {
    return out;
  }
  if (summary.Holds(n)) {
    out.duplicate = true;
    const std::string already = "Serial " + std::to_string(n) + " is already in " + file;
    bool allowed = duplicate_policy_ == DuplicatePolicy::kAllow;
    if (duplicate_policy_ == DuplicatePolicy::kAsk) {
      // Nobody else waits for the log while the operator thinks.
      log.reset();
      allowed = boxes_.ShowBox("Serial " + serialno::FormatSerial(n) + " is already in the serial-DB:\r\n" + file +
                                   "\r\nWrite it into this device all the same?",
                               "Warning", BoxIcon::kWarning, BoxButtons::kYesNoDefaultNo) == BoxAnswer::kYes;
      if (allowed && !lockAndRead()) return out;
    }
    if (!allowed) {
      Refuse(out, already + "; not written", "");
      return out;
    }
    ui_.AddMessage(already + "; written again as the operator allowed");
  }

  // The line must be able to go in before the number goes into the device.
  const std::string date = serialno::TodayShortDate();
  const std::string line = serialno::SerialLogLine(n, date, newMemo);
  const std::string unconfirmedLine = serialno::SerialLogLine(n, date, serialno::UnconfirmedMemo(newMemo));
  if (!log->TryAppend(unconfirmedLine)) {
    Refuse(out, "Error write DB info: " + log->Error() + "; serial " + std::to_string(n) + " not written",
           "Error write DB info\r\n" + file + "\r\n" + log->Error() + "\r\nThe device was not written.");
    return out;
  }

  bool acked = false;
  bool anyAcked = false;
  ui_.AddMessage("Set new serial : " + std::to_string(n));
  (void)term->ReadRegister(kSerialRegister, false);
  for (int i = 0; i < kAttempts && !out.changed; ++i) {
    if (WriteAndConfirm(*term, n, acked)) {
      out.changed = true;
      ui_.AddMessage("Serial changed");
    }
    anyAcked = anyAcked || acked;
  }
  ui_.AddMessage("Test serial...");
  out.handler_failed = WriteAndConfirm(*term, 0, acked);
  for (int i = 0; i < kAttempts; ++i) {
    const bool confirmed = WriteAndConfirm(*term, n, acked);
    anyAcked = anyAcked || acked;
    if (confirmed) {
      out.changed = true;
      ui_.AddMessage("Test serial - OK. (s/n:" + std::to_string(n) + " )");
      break;
    }
  }
  if (out.handler_failed) ui_.AddMessage("Error: an invalid serial handler was detected");
  term.reset();
  out.write = out.changed ? SerialWrite::kChanged : anyAcked ? SerialWrite::kUnconfirmed : SerialWrite::kNotChanged;

  // The line goes in (and to disk) before anything calls the run a success.
  // A number the device may hold counts as spent.
  if (out.write != SerialWrite::kNotChanged) {
    out.log_line = out.write == SerialWrite::kChanged ? line : unconfirmedLine;
    out.logged = log->Append(out.log_line);
    if (!out.logged) out.log_error = log->Error();
  }
  log.reset();

  const std::string notInLog = out.logged ? std::string()
                                          : "\r\nIt is NOT in the serial-DB:\r\n" + file + "\r\n" + out.log_error +
                                                "\r\nLine not written:\r\n" + out.log_line;
  if (out.write == SerialWrite::kUnconfirmed) {
    ui_.AddMessage("Error: the device acknowledged serial " + std::to_string(n) + " but did not confirm it" +
                   (out.logged ? "; logged as " + std::string(serialno::kUnconfirmedMark)
                               : "; NOT logged (" + out.log_error + ")"));
    boxes_.ShowBox("The device acknowledged serial " + std::to_string(n) +
                       " but did not confirm it.\r\nIt may hold this number, so the number counts as spent." +
                       (out.logged ? "\r\nLogged as:\r\n" + out.log_line : notInLog),
                   "Error", BoxIcon::kError, BoxButtons::kOk);
  } else if (out.changed && out.logged) {
    if (aManualMode != 0) {
      boxes_.ShowBox("Serial changed", "Information", BoxIcon::kInformation, BoxButtons::kOk);
    }
  } else if (out.changed) {
    ui_.AddMessage("Error write DB info: serial " + std::to_string(n) + " is in the device but not in " + file +
                   " (" + out.log_error + "); line not written: " + out.log_line);
    boxes_.ShowBox("Error write DB info\r\nThe device took serial " + std::to_string(n) +
                       ", but it is NOT in the serial-DB:\r\n" + file + "\r\n" + out.log_error +
                       "\r\nLine not written:\r\n" + out.log_line,
                   "Error", BoxIcon::kError, BoxButtons::kOk);
  } else {
    boxes_.ShowBox("Serial not changed", "Error", BoxIcon::kError, BoxButtons::kOk);
  }
  if (out.handler_failed) {
    boxes_.ShowBox("An invalid serial handler was detected", "Error", BoxIcon::kError, BoxButtons::kOk);
  }
  return out;
}

}  // namespace varo
