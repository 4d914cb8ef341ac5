// The serial-number run: the log gate, the proposal, the dialog, the
// duplicate and reservation checks and the report (the device's part is in
// serial_run_device.cpp).
#include "app/serial_run.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/serial_run_pass.h"
#include "platform/utf8_path.h"
#include "serialno/serial_settings.h"

namespace varo {

namespace {

// Not there at all; a path that cannot be looked at is left for opening to report.
bool Missing(const std::string& path) {
  if (path.empty()) return true;
  std::error_code ec;
  const bool there = std::filesystem::exists(PathFromUtf8(path), ec);
  return !there && !ec;
}

std::string CreateQuestion(const std::string& file) {
  return "Serial log-file not found: \r\n" + file + "\r\n" + "Create new file?";
}

std::string VanishedMessage(const std::string& file) {
  return "Error: serial-DB " + file +
         " has disappeared since this program used it; no serial is written until it is back or another log "
         "is chosen";
}

std::string VanishedBox(const std::string& file) {
  return "Serial log-file not found: \r\n" + file +
         "\r\nThis program has used it, and it has disappeared since.\r\nNo serial is written until it is back "
         "or another log is chosen.";
}

}  // namespace

void TakePackageFields(SerialRunState& state, const LoadedPackage& pkg) {
  state.DeviceIdentStr = pkg.DeviceIdentStr;
  state.DetectPortSpeed = pkg.DetectPortSpeed;
  state.DetectPortParity = pkg.DetectPortParity;
}

std::string SerialRunError(const SerialOutcome& out) {
  const std::string n = std::to_string(out.serial);
  switch (out.stop) {
    case SerialStop::kNone: return {};
    case SerialStop::kHexWritten: return "HEX mode: the bytes went into register 0; no serial number was written or logged";
    case SerialStop::kAllocation: return out.allocation_error;
    case SerialStop::kNoLog:
      return out.refused.empty() ? "no serial-DB " + out.file + "; serial not written" : out.refused;
    case SerialStop::kLogVanished:
    case SerialStop::kLogUnusable:
    case SerialStop::kNumberRefused: return out.refused;
    case SerialStop::kPortNotOpen: return "port " + out.port + " cannot be opened: " + out.port_error;
    case SerialStop::kDeviceNotFound: return "Device not found";
    case SerialStop::kHoldsNumber:
      return "the unit already holds serial " + std::to_string(out.holds_number.value_or(-1));
    case SerialStop::kCancelled: return "the serial-number dialog was closed without Write";
    case SerialStop::kNotChanged:
      return out.holds_number ? "Serial not changed: the unit holds serial " + std::to_string(*out.holds_number) +
                                    " and refuses " + n + " over it"
                              : "Serial not changed";
    case SerialStop::kUnconfirmed:
      return "serial " + n + " acknowledged but not confirmed" +
             (out.logged ? " (logged UNCONFIRMED)" : " (NOT logged: " + out.log_error + ")");
    case SerialStop::kNotLogged: return "serial " + n + " not logged: " + out.log_error;
    case SerialStop::kInvalidHandler: return "an invalid serial handler was detected";
  }
  return {};
}

SerialRun::SerialRun(LoaderUi& ui, MessageBoxes& boxes, SerialDialog& dialog)
    : ui_(ui), boxes_(boxes), dialog_(dialog) {}

void SerialRun::Refuse(SerialOutcome& out, SerialStop stop, const std::string& message, const std::string& box) {
  out.stop = stop;
  out.refused = message;
  ui_.AddMessage(message);
  if (!box.empty()) boxes_.ShowBox(box, "Error", BoxIcon::kError, BoxButtons::kOk);
}

SerialOutcome SerialRun::SetSerial(SerialMode mode, SerialRunState& state) {
  Pass p(mode, state);
  p.out.port = state.PortName;
  Serve(p);
  SerialOutcome& out = p.out;
  if (recorder_ != nullptr && out.serial >= 0) {
    const std::string problem = recorder_->RecordSerial({state.PortName, out.device_ident, out.serial_before,
                                                         out.serial, out.write == SerialWrite::kChanged,
                                                         out.write == SerialWrite::kUnconfirmed, out.file,
                                                         out.logged ? out.log_line : std::string(),
                                                         std::string(), out.allowed_duplicate});
    if (!problem.empty()) ui_.AddMessage(problem);
  } else if (recorder_ != nullptr && out.stop == SerialStop::kHoldsNumber && out.holds_number) {
    // A unit that keeps its number leaves its row too: the record finds it by that number.
    SerialEventFacts kept{state.PortName, out.device_ident, out.holds_number, *out.holds_number, false, false,
                          out.file, std::string(), std::string(), false};
    kept.kept = true;
    const std::string problem = recorder_->RecordSerial(kept);
    if (!problem.empty()) ui_.AddMessage(problem);
  }
  return std::move(p.out);
}

bool SerialRun::Spent(const std::string& file, int number) {
  if (logs_->Spent(file, number)) return true;
  if (recorder_ == nullptr || file.empty()) return false;
  const auto unlogged = recorder_->UnloggedSerials(file, number, number);
  return !unlogged.empty();
}

void SerialRun::Serve(Pass& p) {
  // A unit that may keep the number it holds is asked first, so that it
  // takes no number from the record server's counter.
  const bool deviceFirst = keep_numbered_;
  if (!SettleLog(p) || !Propose(p, !deviceFirst) || !CheckDevice(p) || (deviceFirst && !Allocate(p)) ||
      !AskOperator(p))
    return;
  if (!p.out.hex_text.empty()) {
    WriteHex(p);
    return;
  }
  if (!ClearNumber(p) || !ReserveOnServer(p) || !TryLine(p)) return;
  WriteNumber(p);
  Report(p);
}

// --- the log gate

bool SerialRun::FindLog(Pass& p) {
  SerialOutcome& out = p.out;
  SerialRunState& state = p.state;
  const bool fromOptions = !state.parSerialFile.empty() || !state.parSerialPath.empty();
  p.setting = fromOptions ? std::string() : serialno::StoredDefSerialPath();
  const std::string defaultFolder = fromOptions ? std::string() : serialno::GetDefSerialPath();
  out.file = serialno::SerialLogFileName(state.parSerialFile, state.parSerialPath, state.DeviceIdentStr,
                                         defaultFolder, out.file_from_default);
  if (!out.file_from_default || out.file.empty()) return true;
  // The default folder without a setting can move by itself (a machine folder
  // made by an installation): a log this copy has used stays in use until the
  // operator chooses another folder.
  const auto pin = logs_->Pinned(serialno::SafeLogFileStem(state.DeviceIdentStr));
  if (!pin || serialno::LogKey(pin->file) == serialno::LogKey(out.file)) return true;
  if (pin->setting == p.setting) {
    ui_.AddMessage("Serial log-file stays " + pin->file + ": this program uses it (the default folder now leads to " +
                   out.file + "; choose that with \"Change default path...\" to move)");
    out.file = pin->file;
    return true;
  }
  out.log_moved_from = pin->file;
  ui_.AddMessage("Warning: the serial log-file in use has changed from " + pin->file + " to " + out.file +
                 " (the default folder was changed)");
  return true;
}

bool SerialRun::LockAndRead(Pass& p) {
  const std::string& file = p.out.file;
  p.log.emplace(file, log_lock_patience_, [&] {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(log_lock_patience_).count();
    ui_.AddMessage("Serial log " + file + " is in use by another station; waiting up to " + std::to_string(seconds) +
                   " s");
  });
  if (p.log->Ok() && p.log->Read(p.summary)) {
    logs_->MarkUsed(file);
    if (p.out.file_from_default)
      logs_->SetPin(serialno::SafeLogFileStem(p.state.DeviceIdentStr), {file, p.setting});
    return true;
  }
  Refuse(p.out, SerialStop::kLogUnusable, "Error: serial-DB " + file + ": " + p.log->Error() + "; serial not written",
         "Can't open serial log-file: \r\r" + file + "\r\n" + p.log->Error());
  p.log.reset();
  return false;
}

bool SerialRun::SettleLog(Pass& p) {
  FindLog(p);
  SerialOutcome& out = p.out;
  const std::string& file = out.file;
  // Without a log nothing is written: a number in a device without its line
  // is a number the next run hands out again. A log this copy has used and
  // that has gone since (moved away, a share not mounted) is not made again:
  // a new one would start the numbers over.
  const bool missing = Missing(file);
  const bool vanished = missing && !file.empty() && logs_->Used(file);
  if (vanished && !(p.mode == SerialMode::kSetSerial && dialog_without_log_)) {
    Refuse(out, SerialStop::kLogVanished, VanishedMessage(file), VanishedBox(file));
    return false;
  }
  if (missing && !vanished) {
    if (create_missing_log_) {
      std::string error;
      if (!serialno::CreateSerialLog(file, error)) {
        Refuse(out, SerialStop::kLogUnusable,
               "Error: serial-DB " + file + " cannot be created: " + error + "; serial not written",
               "Can't open serial log-file: \r\r" + file + "\r\n" + error);
        return false;
      }
      ui_.AddMessage("Serial log-file created: " + file);
    } else if (p.mode == SerialMode::kAfterUpdate) {
      out.stop = SerialStop::kNoLog;
      return false;
    } else if (p.mode == SerialMode::kAfterUpdateWithSerial) {
      // Asked once per log: the answer stands for the rest of the session.
      const bool asked = logs_->Asked(file);
      BoxAnswer a = BoxAnswer::kNo;
      if (!asked) {
        a = boxes_.ShowBox(CreateQuestion(file), "Error", BoxIcon::kError, BoxButtons::kYesNoCancel);
        if (a == BoxAnswer::kCancel) {
          out.stop = SerialStop::kCancelled;
          return false;
        }
        logs_->MarkAsked(file);
      }
      if (a != BoxAnswer::kYes) {
        Refuse(out, SerialStop::kNoLog, "Error: no serial-DB " + file + "; serial not written. " + missing_log_advice_,
               "");
        return false;
      }
      std::string ignored;  // a file that could not be made fails to open below
      (void)serialno::CreateSerialLog(file, ignored);
    } else if (dialog_without_log_) {
      // The dialog still opens: it is where the operator sees the folder in
      // use and changes it. Write asks for the log before the device is written.
      p.logMissing = true;
      ui_.AddMessage("Serial log-file not found: " + file);
    } else {
      Refuse(out, SerialStop::kNoLog, "Error: no serial-DB " + file + "; serial not written. " + missing_log_advice_,
             "Serial log-file not found: \r\n" + file + "\r\nNo serial is written without it.\r\n" +
                 missing_log_advice_);
      return false;
    }
  } else if (vanished) {
    p.logMissing = p.logVanished = true;
    ui_.AddMessage(VanishedMessage(file));
  }
  if (p.logMissing) return true;

  // The log opened for writing and locked before the device is touched; held
  // until the line is in when asked to, else taken again at Write.
  if (!LockAndRead(p)) return false;
  // A log that could not take the last line stops numbering until it can.
  if (const auto unwritable = logs_->Unwritable(file)) {
    if (!p.log->TryAppend(serialno::SerialLogLine(0, serialno::TodayShortDate(), ""))) {
      Refuse(out, SerialStop::kLogUnusable,
             "Error write DB info: " + p.log->Error() + "; no serial is written until " + file + " can be written",
             "Error write DB info\r\n" + file + "\r\n" + p.log->Error() + "\r\nNo serial is written until it can be.");
      logs_->SetUnwritable(file, p.log->Error());
      return false;
    }
    logs_->ClearUnwritable(file);
  }
  if (!hold_log_lock_) p.log.reset();
  return true;
}

// --- the proposal

bool SerialRun::Propose(Pass& p, bool allocate) {
  SerialOutcome& out = p.out;
  const std::string& file = out.file;
  out.max = p.summary.Max;
  out.last = p.summary.Last;
  out.max_line = serialno::SerialDisplayLine(p.summary.Max, p.summary.MaxText);
  out.last_line = serialno::SerialDisplayLine(p.summary.Last, p.summary.LastText);
  out.proposed = p.summary.Last + 1;
  // A number that went into a device without its line is never offered
  // again: this program copy remembers it, the record keeps it for the next.
  std::set<int> unlogged;
  if (recorder_ != nullptr && !file.empty()) {
    for (int n : recorder_->UnloggedSerials(file, std::max(1, out.proposed), serialno::kMaxSerialNumber))
      unlogged.insert(n);
  }
  while (out.proposed <= serialno::kMaxSerialNumber &&
         (logs_->Spent(file, std::max(1, out.proposed)) || unlogged.count(std::max(1, out.proposed)) != 0)) {
    out.proposed = std::max(1, out.proposed) + 1;
  }
  if (out.proposed > serialno::kMaxSerialNumber) {
    // 65535 is "no serial" to a device: there is no next number.
    Refuse(out, SerialStop::kLogUnusable, "Error: serial numbers exhausted in " + file,
           "serial numbers exhausted in " + file);
    return false;
  }
  return !allocate || Allocate(p);
}

bool SerialRun::Allocate(Pass& p) {
  SerialOutcome& out = p.out;
  const std::string& file = out.file;
  // A number typed by hand takes none from the server's counter: it is
  // reserved as it is before the device is written. Nor does a unit that
  // keeps its own.
  if (recorder_ == nullptr || file.empty() || p.state.HandTypedSerial) return true;
  const SerialAllocation a = recorder_->AllocateSerial(file, std::max(1, out.proposed));
  if (a.from_server) {
    out.proposed = a.number;
    out.proposal_from_server = true;
  } else if (!a.error.empty()) {
    out.allocation_error = a.error;
    out.stop = SerialStop::kAllocation;
    ui_.AddMessage(a.error);
    boxes_.ShowBox(a.error, "Error", BoxIcon::kError, BoxButtons::kOk);
    return false;
  }
  return true;
}

// --- the dialog

bool SerialRun::AskOperator(Pass& p) {
  SerialOutcome& out = p.out;
  ui_.CloseHistoryList();
  dialog_.SetLogNotice(out.log_moved_from.empty()
                           ? std::string()
                           : "The serial log-file changed: it was " + out.log_moved_from + ", it is " + out.file);
  out.dialog_shown = true;
  int newSer = out.proposed;
  std::string newMemo = p.state.SerialMemo;
  std::string newHex;
  const bool pressed = dialog_.doExecute(p.term.get(), out.file, out.max_line, out.last_line, newSer, newMemo,
                                         newHex, out.file_from_default);
  const SerialDialogReply reply =
      ApplySerialDialogRules(pressed, p.connected, out.proposed, p.state.SerialMemo, newSer, newMemo, newHex);
  out.dialog_accepted = reply.accepted;
  if (!reply.accepted) {
    out.stop = p.connected ? SerialStop::kCancelled : SerialStop::kPortNotOpen;
    return false;
  }
  p.state.SerialMemo = reply.memo;
  p.number = reply.serial;
  p.memo = reply.memo;
  out.hex_text = reply.hex;
  return true;
}

// --- the checks before the device is written

bool SerialRun::ClearNumber(Pass& p) {
  SerialOutcome& out = p.out;
  const std::string& file = out.file;
  const int n = p.number;
  out.serial = n;
  if (!p.term->TerminalInitialized()) {
    out.write = SerialWrite::kNotChanged;
    out.stop = SerialStop::kNotChanged;
    boxes_.ShowBox("Serial not changed", "Error", BoxIcon::kError, BoxButtons::kOk);
    return false;
  }
  if (n > serialno::kMaxSerialNumber) {
    Refuse(out, SerialStop::kNumberRefused,
           "Error: serial " + std::to_string(n) + " not written: it means no serial to a device",
           "Serial " + std::to_string(n) + " means no serial to a device; it is not written.");
    return false;
  }

  if (p.logMissing && !Missing(file)) p.logMissing = false;  // made, or back, while the dialog was open
  if (p.logMissing && p.logVanished) {
    Refuse(out, SerialStop::kLogVanished, VanishedMessage(file), VanishedBox(file));
    return false;
  }
  if (p.logMissing) {
    std::string error;
    const bool asked = logs_->Asked(file);
    if (!asked && !file.empty()) logs_->MarkAsked(file);
    if (file.empty() || asked ||
        boxes_.ShowBox(CreateQuestion(file), "Error", BoxIcon::kError, BoxButtons::kYesNo) != BoxAnswer::kYes) {
      Refuse(out, SerialStop::kNoLog, "Error: no serial-DB " + file + "; serial not written", "");
      return false;
    }
    if (!serialno::CreateSerialLog(file, error)) {
      Refuse(out, SerialStop::kLogUnusable,
             "Error: serial-DB " + file + " cannot be created: " + error + "; serial not written",
             "Can't open serial log-file: \r\r" + file + "\r\n" + error);
      return false;
    }
    ui_.AddMessage("Serial log-file created: " + file);
  }

  // The log as it is now, under its lock: another station may have taken
  // the number while the dialog was open.
  if (p.log) {
    if (!p.log->Read(p.summary)) {
      Refuse(out, SerialStop::kLogUnusable,
             "Error: serial-DB " + file + ": " + p.log->Error() + "; serial not written",
             "Can't open serial log-file: \r\r" + file + "\r\n" + p.log->Error());
      return false;
    }
  } else if (!LockAndRead(p)) {
    return false;
  }
  const bool inLog = p.summary.Holds(n);
  if (!inLog && !Spent(file, n)) return true;
  out.duplicate = true;
  const std::string already = inLog ? "Serial " + std::to_string(n) + " is already in " + file
                                    : "Serial " + std::to_string(n) +
                                          " is spent: it went into a device without its line in " + file;
  bool allowed = duplicate_policy_ == DuplicatePolicy::kAllow;
  if (duplicate_policy_ == DuplicatePolicy::kAsk) {
    // Nobody else waits for the log while the operator thinks.
    p.log.reset();
    allowed = boxes_.ShowBox("Serial " + serialno::FormatSerial(n) +
                                 (inLog ? " is already in the serial-DB:\r\n"
                                        : " went into a device without its line in the serial-DB:\r\n") +
                                 file + "\r\nWrite it into this device all the same?",
                             "Warning", BoxIcon::kWarning, BoxButtons::kYesNoDefaultNo) == BoxAnswer::kYes;
    if (allowed && !LockAndRead(p)) return false;
  }
  if (!allowed) {
    Refuse(out, SerialStop::kNumberRefused, already + "; not written", "");
    return false;
  }
  ui_.AddMessage(already + "; written again as the operator allowed");
  return true;
}

bool SerialRun::ReserveOnServer(Pass& p) {
  SerialOutcome& out = p.out;
  const int n = p.number;
  // The record server keeps every number written per log: a number it did
  // not hand out just now (typed, or the proposal edited) is reserved there
  // before the device is written, so no other station can take it.
  if (recorder_ == nullptr || (out.proposal_from_server && n == out.proposed)) {
    out.allowed_duplicate = out.duplicate;
    return true;
  }
  SerialReservation r = recorder_->ReserveSerial(out.file, n, duplicate_policy_ == DuplicatePolicy::kAllow);
  if (r.status == SerialReservation::Status::kTaken && duplicate_policy_ == DuplicatePolicy::kAsk) {
    p.log.reset();
    const bool allowed = boxes_.ShowBox(r.message + ".\r\nWrite it into this device all the same?", "Warning",
                                        BoxIcon::kWarning, BoxButtons::kYesNoDefaultNo) == BoxAnswer::kYes;
    if (allowed) {
      r = recorder_->ReserveSerial(out.file, n, true);
      if (!LockAndRead(p)) return false;
    }
  }
  if (r.status == SerialReservation::Status::kTaken) {
    Refuse(out, SerialStop::kNumberRefused, "Error: " + r.message + "; serial not written",
           r.message + ".\r\nThe device was not written; use another number (or allow the duplicate).");
    return false;
  }
  if (!r.message.empty()) ui_.AddMessage(r.message);
  out.server_holder = r.holder;
  out.allowed_duplicate = out.duplicate || r.status == SerialReservation::Status::kOverridden;
  return true;
}

bool SerialRun::TryLine(Pass& p) {
  SerialOutcome& out = p.out;
  const int n = p.number;
  // The line must be able to go in before the number goes into the device.
  const std::string date = serialno::TodayShortDate();
  p.line = serialno::SerialLogLine(n, date, p.memo);
  p.unconfirmedLine = serialno::SerialLogLine(n, date, serialno::UnconfirmedMemo(p.memo));
  if (p.log->TryAppend(p.unconfirmedLine)) return true;
  logs_->SetUnwritable(out.file, p.log->Error());
  Refuse(out, SerialStop::kLogUnusable,
         "Error write DB info: " + p.log->Error() + "; serial " + std::to_string(n) + " not written",
         "Error write DB info\r\n" + out.file + "\r\n" + p.log->Error() + "\r\nThe device was not written.");
  return false;
}

// --- the report

void SerialRun::Report(Pass& p) {
  SerialOutcome& out = p.out;
  const std::string& file = out.file;
  const int n = p.number;
  // The line goes in (and to disk) before anything calls the run a success.
  // A number the device may hold counts as spent.
  if (out.write != SerialWrite::kNotChanged) {
    out.log_line = out.write == SerialWrite::kChanged ? p.line : p.unconfirmedLine;
    out.logged = p.log->Append(out.log_line);
    if (out.logged) {
      logs_->ClearUnwritable(file);
    } else {
      out.log_error = p.log->Error();
      logs_->Spend(file, n);
      logs_->SetUnwritable(file, out.log_error);
    }
  }
  p.log.reset();

  const std::string notInLog = out.logged ? std::string()
                                          : "\r\nIt is NOT in the serial-DB:\r\n" + file + "\r\n" + out.log_error +
                                                "\r\nLine not written:\r\n" + out.log_line;
  if (out.write == SerialWrite::kUnconfirmed) {
    out.stop = SerialStop::kUnconfirmed;
    ui_.AddMessage("Error: the device acknowledged serial " + std::to_string(n) + " but did not confirm it" +
                   (out.logged ? "; logged as " + std::string(serialno::kUnconfirmedMark)
                               : "; NOT logged (" + out.log_error + ")"));
    boxes_.ShowBox("The device acknowledged serial " + std::to_string(n) +
                       " but did not confirm it.\r\nIt may hold this number, so the number counts as spent." +
                       (out.logged ? "\r\nLogged as:\r\n" + out.log_line : notInLog),
                   "Error", BoxIcon::kError, BoxButtons::kOk);
  } else if (out.changed && out.logged) {
    out.stop = out.handler_failed ? SerialStop::kInvalidHandler : SerialStop::kNone;
    if (p.mode != SerialMode::kAfterUpdate) {
      boxes_.ShowBox("Serial changed", "Information", BoxIcon::kInformation, BoxButtons::kOk);
    }
  } else if (out.changed) {
    out.stop = SerialStop::kNotLogged;
    ui_.AddMessage("Error write DB info: serial " + std::to_string(n) + " is in the device but not in " + file +
                   " (" + out.log_error + "); line not written: " + out.log_line);
    boxes_.ShowBox("Error write DB info\r\nThe device took serial " + std::to_string(n) +
                       ", but it is NOT in the serial-DB:\r\n" + file + "\r\n" + out.log_error +
                       "\r\nLine not written:\r\n" + out.log_line,
                   "Error", BoxIcon::kError, BoxButtons::kOk);
  } else {
    out.stop = SerialStop::kNotChanged;
    if (out.holds_number && !numbered_unit_advice_.empty()) {
      ui_.AddMessage("Error: the unit already holds serial " + std::to_string(*out.holds_number) +
                     " and refuses " + std::to_string(n) + " over it (it takes a new number only while it has "
                     "none). " + numbered_unit_advice_);
    }
    boxes_.ShowBox("Serial not changed", "Error", BoxIcon::kError, BoxButtons::kOk);
  }
  if (p.testFailed) {
    boxes_.ShowBox("An invalid serial handler was detected", "Error", BoxIcon::kError, BoxButtons::kOk);
  }
}

}  // namespace varo
