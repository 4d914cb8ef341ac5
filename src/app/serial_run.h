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
#include <vector>

#include "app/loader_ui.h"
#include "app/message_box.h"
#include "app/production_recorder.h"
#include "app/serial_dialog.h"
#include "package/package_loading.h"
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

// How a run went, for varo's output and the tests.
struct SerialOutcome {
  std::string file;                 // the log file ("" when none)
  bool file_from_default = false;   // its folder is the default folder
  int max = -1, last = -1;          // from the log
  std::string max_line, last_line;  // the dialog's display texts
  int proposed = 0;                 // Last + 1
  bool dialog_shown = false;
  bool dialog_accepted = false;
  std::string hex_text;                    // HEX mode: the text as typed
  std::vector<std::uint8_t> hex_bytes;     // HEX mode: what went into register 0
  SerialWrite write = SerialWrite::kNone;  // what writing did to the device
  std::string refused;                     // why the run stopped before writing the device ("" when it did not)
  bool duplicate = false;                  // the number was already in the log
  bool allowed_duplicate = false;          // written although the log or the server had it: the operator's word
  std::string server_holder;               // who held it on the record server, when someone did
  bool changed = false;                    // the device took the number (write == kChanged)
  int serial = -1;                         // the number written
  bool handler_failed = false;             // the device accepted an overwrite
  bool logged = false;                     // the line is in the log, on disk
  std::string log_line;                    // the line (without line end), marked when unconfirmed
  std::string log_error;                   // why it could not be appended
  std::string device_ident;                // register 0 as read before the dialog
  std::optional<int> serial_before;        // register 2 then, none when unread or unset
  bool proposal_from_server = false;       // the record server allocated the proposal
  std::string allocation_error;            // it could not: the run ended before the dialog
};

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
  SerialOutcome SetSerial(int aManualMode, SerialRunState& state);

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

  // Each number the run tries to write becomes a row of the production
  // record, and the proposal of a log comes from its server when it has one;
  // when that server cannot allocate, the run ends before the dialog (unless
  // the number is typed by hand), since no number could be promised unique.
  void SetRecorder(ProductionRecorder* recorder) { recorder_ = recorder; }

 private:
  void Refuse(SerialOutcome& out, const std::string& message, const std::string& box);

  LoaderUi& ui_;
  MessageBoxes& boxes_;
  SerialOutcome Serve(int aManualMode, SerialRunState& state);

  SerialDialog& dialog_;
  bool hold_log_lock_ = false;
  std::chrono::milliseconds log_lock_patience_ = serialno::kSerialLogLockPatience;
  bool create_missing_log_ = false;
  bool dialog_without_log_ = false;
  std::string missing_log_advice_ = kWindowMissingLogAdvice;
  DuplicatePolicy duplicate_policy_ = DuplicatePolicy::kAsk;
  ProductionRecorder* recorder_ = nullptr;
};

}  // namespace varo
