#pragma once
// The serial-number run: works out and reads the serial log file, checks the
// device, asks the operator through the serial-number dialog, writes the new
// number (or a HEX byte string) into the device, tests its serial-number
// handling and appends the number to the log. Main thread; the window, the
// update run's serial step and `varo serial` drive the same code.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/loader_ui.h"
#include "app/message_box.h"
#include "app/production_recorder.h"
#include "app/serial_dialog.h"
#include "package/package_loading.h"
#include "serialno/logs_in_use.h"
#include "serial/link_factory.h"
#include "serialno/serial_log.h"

namespace varo {

// The window's fields the run reads and writes.
struct SerialRunState {
  std::string PortName;              // the port that is served
  std::string DeviceIdentStr;        // base of the log file's name (display text)
  std::int32_t DetectPortSpeed = 0;  // the device's line speed
  std::int32_t DetectPortParity = 0; // its low byte is the parity code
  std::string parSerialFile;         // "/SF": the log file
  std::string parSerialPath;         // "/SP": the log folder (a '/' is appended)
  std::string SerialMemo;            // the info text entered last, offered again
  // The number comes from the operator, not from the proposal: the record
  // server is not asked for one (the number typed is reserved instead).
  bool HandTypedSerial = false;
};

// Takes DeviceIdentStr, DetectPortSpeed and DetectPortParity from the package loaded last.
void TakePackageFields(SerialRunState& state, const LoadedPackage& pkg);

// The three ways the run is called.
enum class SerialMode {
  kAfterUpdate = 0,            // after an update without /SERIAL: only with an existing log, no device check
  kAfterUpdateWithSerial = 1,  // after an update with /SERIAL: a missing log is offered for creation
  kSetSerial = 2,              // "Set Serial...": a missing log is not offered
};

// What writing the number did to the device.
enum class SerialWrite {
  kNone,         // not tried: cancelled, HEX mode, or refused before the device was written
  kChanged,      // the device took the number and read it back
  kNotChanged,   // the device did not take it (refused, or no write acknowledged)
  kUnconfirmed,  // the device acknowledged a write but no read-back confirmed it:
                 // it may hold the number, so the number counts as spent
};

// What to do with a number that a line of the log already holds.
enum class DuplicatePolicy {
  kAsk,     // ask the operator (Yes/No, No the default)
  kRefuse,  // never write it
  kAllow,   // write it (the operator said so beforehand)
};

// Why a run ended without a new number in the device and in the log.
enum class SerialStop {
  kNone,              // it did not: the number is in the device and in the log
  kNoLog,             // no log, and none made
  kLogVanished,       // a log this program copy used has disappeared: numbering stops
  kLogUnusable,       // the log cannot be opened, locked, read or written, or has no number left
  kAllocation,        // the record server could not hand out a number
  kPortNotOpen,       // the port could not be opened
  kDeviceNotFound,    // nothing answered on the port (SetStopWhenDeviceSilent)
  kHoldsNumber,       // the unit holds a number and keeps it (holds_number)
  kCancelled,         // the dialog was closed without Write
  kHexWritten,        // HEX mode: the bytes went into register 0; nothing is logged
  kNumberRefused,     // the number is taken: in the log, spent, or on the record server; or not a number
  kNotChanged,        // the device did not take the number
  kUnconfirmed,       // the device acknowledged it, nothing confirmed it (logged UNCONFIRMED)
  kNotLogged,         // the device took it, the line could not go in (the number is spent)
  kInvalidHandler,    // the device accepted overwriting a set number (the number stays logged)
};

// How a run went, for varo's output and the tests.
struct SerialOutcome {
  std::string port;                 // the port served
  std::string file;                 // the log file ("" when none)
  bool file_from_default = false;   // its folder is the default folder
  std::string log_moved_from;       // the log used before in this program copy, when it moved
  int max = -1, last = -1;          // from the log
  std::string max_line, last_line;  // the dialog's display texts
  int proposed = 0;                 // Last + 1, past the numbers spent
  bool dialog_shown = false;
  bool dialog_accepted = false;
  std::string hex_text;                    // HEX mode: the text as typed
  std::vector<std::uint8_t> hex_bytes;     // HEX mode: what went into register 0
  SerialWrite write = SerialWrite::kNone;  // what writing did to the device
  std::string refused;                     // why the run stopped before writing the device ("" when it did not)
  bool duplicate = false;                  // the number was already in the log (or spent)
  bool allowed_duplicate = false;          // written although the log or the server had it: the operator's word
  std::string server_holder;               // who held it on the record server, when someone did
  bool changed = false;                    // the device took the number (write == kChanged)
  int serial = -1;                         // the number written
  bool handler_failed = false;             // the device accepted an overwrite (at the check or the test)
  bool logged = false;                     // the line is in the log, on disk
  std::string log_line;                    // the line (without line end), marked when unconfirmed
  std::string log_error;                   // why it could not be appended
  std::string port_error;                  // why the port could not be opened
  std::string device_ident;                // register 0 as read before the dialog
  std::optional<int> serial_before;        // register 2 then, none when unread or unset
  // The unit held this number and still holds it: it refused the new one, or
  // SetKeepNumberedUnit kept it without a write.
  std::optional<int> holds_number;
  bool proposal_from_server = false;       // the record server allocated the proposal
  std::string allocation_error;            // it could not: the run ended before the dialog
  SerialStop stop = SerialStop::kNone;     // why the run ended short of a logged number
};

// What went wrong, in one line for a person ("" when nothing did).
std::string SerialRunError(const SerialOutcome& out);

// The window's ways to a serial log that is not there.
inline constexpr char kWindowMissingLogAdvice[] =
    "To create it, update the device with /SERIAL and answer Yes; to use another log, choose its folder with "
    "\"Change default path...\" in the serial-number dialog, or start the program with /SF FILE or /SP FOLDER";

class SerialRun {
 public:
  SerialRun(LoaderUi& ui, MessageBoxes& boxes, SerialDialog& dialog);

  // aManualMode 0: after an update, only with an existing log, no device check,
  // no "Serial changed" box; 1: after an update with /SERIAL, a missing log is
  // offered for creation; 2: "Set Serial...", a missing log stops the run
  // (SetDialogWithoutLog: the dialog opens and Write offers to create it).
  // The log must be there, readable, writable and lockable before the device
  // is touched, and a number goes into a device only when its line can go
  // into the log. What the register terminal's construction throws is passed
  // on (the update run then fails the port).
  SerialOutcome SetSerial(SerialMode mode, SerialRunState& state);
  SerialOutcome SetSerial(int aManualMode, SerialRunState& state) {
    return SetSerial(static_cast<SerialMode>(aManualMode), state);
  }

  // Holds the log's lock from reading it to appending, so two stations
  // sharing one log and proposing the next number cannot both take it.
  // Without it the lock is taken when Write is pressed, and the log read again
  // before the device is written.
  void SetHoldLogLock(bool hold) { hold_log_lock_ = hold; }
  // How long to wait for the log while another station holds its lock; the
  // history says when the run starts waiting.
  void SetLogLockPatience(std::chrono::milliseconds patience) { log_lock_patience_ = patience; }
  // Creates a missing log without asking, in every mode.
  void SetCreateMissingLog(bool create) { create_missing_log_ = create; }
  // Mode 2 with a missing log opens the dialog all the same (the window: the
  // dialog is where the folder is seen and changed); Write then asks to create
  // the log and writes nothing into the device without it. Without this the
  // run stops before the device is touched (varo serial).
  void SetDialogWithoutLog(bool open) { dialog_without_log_ = open; }
  void SetDuplicatePolicy(DuplicatePolicy policy) { duplicate_policy_ = policy; }
  // What the refusal of a missing log tells a person to do next: the window's
  // ways by default; varo names its options.
  void SetMissingLogAdvice(std::string advice) { missing_log_advice_ = std::move(advice); }
  // A device that does not answer ends the run at "Device not found" instead
  // of opening the dialog (varo, where nobody sees a dialog).
  void SetStopWhenDeviceSilent(bool stop) { stop_when_silent_ = stop; }
  // A unit that already holds a number keeps it: the run ends after the
  // device check with holds_number set and writes nothing (a station's rule);
  // the record server is asked for a number only after that check, and the
  // unit's row says "kept".
  void SetKeepNumberedUnit(bool keep) { keep_numbered_ = keep; }
  // What a unit that holds a number and refuses another is told to do; the
  // history then says "the unit already holds serial N" and this (the window,
  // which keeps its own history lines, says nothing by default).
  void SetNumberedUnitAdvice(std::string advice) { numbered_unit_advice_ = std::move(advice); }
  // What the run remembers across runs of this program copy (the process's by default).
  void SetLogsInUse(serialno::SerialLogsInUse& logs) { logs_ = &logs; }
  // Where the device's port is opened (empty: the system's ports).
  void SetLinkFactory(serial::LinkFactory links) { links_ = std::move(links); }

  // Each number the run tries to write becomes a row of the production
  // record, and the proposal of a log comes from its server when it has one;
  // when that server cannot allocate, the run ends before the dialog (unless
  // the number is typed by hand), since no number could be promised unique.
  void SetRecorder(ProductionRecorder* recorder) { recorder_ = recorder; }

 private:
  struct Pass;  // one run's working state
  void Refuse(SerialOutcome& out, SerialStop stop, const std::string& message, const std::string& box);
  void Serve(Pass& p);
  // The parts, in the order a run takes them; false ends the run.
  bool SettleLog(Pass& p);          // the log gate: where it is, there, made, locked, read
  bool FindLog(Pass& p);            // its name, kept while this copy uses it
  bool LockAndRead(Pass& p);
  bool Propose(Pass& p, bool allocate);  // the number offered: the log's, past the spent ones, or the server's
  bool Allocate(Pass& p);           // the server's number, when it has the log
  bool Spent(const std::string& file, int number);  // went into a device without its line
  bool CheckDevice(Pass& p);        // the terminal, what the device holds, its handler
  bool AskOperator(Pass& p);        // the dialog
  void WriteHex(Pass& p);
  bool ClearNumber(Pass& p);        // the log made at Write, duplicates, spent numbers, the server's reservation
  bool ReserveOnServer(Pass& p);
  bool TryLine(Pass& p);            // the line can go in before the device is written
  void WriteNumber(Pass& p);        // the write, its confirmation, the handler test
  void Report(Pass& p);             // the line, the history and the boxes

  LoaderUi& ui_;
  MessageBoxes& boxes_;
  SerialDialog& dialog_;
  bool hold_log_lock_ = false;
  std::chrono::milliseconds log_lock_patience_ = serialno::kSerialLogLockPatience;
  bool create_missing_log_ = false;
  bool dialog_without_log_ = false;
  std::string missing_log_advice_ = kWindowMissingLogAdvice;
  std::string numbered_unit_advice_;
  DuplicatePolicy duplicate_policy_ = DuplicatePolicy::kAsk;
  bool stop_when_silent_ = false;
  bool keep_numbered_ = false;
  ProductionRecorder* recorder_ = nullptr;
  serialno::SerialLogsInUse* logs_ = &serialno::SerialLogsInUse::Process();
  serial::LinkFactory links_;
};

}  // namespace varo
