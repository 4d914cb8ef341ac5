#pragma once
// The one seam through which the runs feed the production record. The update
// run calls RecordUpdate once per port tried, the serial-number run
// RecordSerial once per number it tried to write, and asks AllocateSerial for
// its proposal. Calls may come from many threads at once (a station's
// slots). Neither call throws: a record that cannot be written is told
// back as text, which the run puts into the history; the update's own outcome
// stays what it was. Each attempt's start is recorded too (RecordUpdateStart),
// before its device is reset.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varo {

struct LoadedPackage;

// What the update run knows of one port's attempt.
struct UpdateAttemptFacts {
  std::string port;  // as given
  std::chrono::system_clock::time_point started, ended;
  bool ok = false;
  bool cancelled = false;
  std::string error;           // the message of a failed or cancelled port
  std::string closing_report;  // the bootloader's closing text, "" when none came
  int blocks = 0;              // blocks the device acknowledged
  int resends = 0;             // blocks sent again after a NAK
  double seconds = 0;
  // What the device said of itself just before its reset: "" and none when it
  // did not answer (already in its bootloader, say) or was not asked.
  std::string device_ident;
  std::optional<int> device_serial;
  bool device_asked = false;  // false: what detection found stands in
  std::string slot;           // the station-mode slot, "" outside station mode
  // The package sent; none: the recorder's own (a station's, set once).
  std::shared_ptr<const LoadedPackage> package;
};

// What the serial-number run knows of one number it tried to write.
struct SerialEventFacts {
  std::string port;
  std::string device_ident;          // register 0 as read ("" when it was not)
  std::optional<int> serial_before;  // register 2 before, none when unread or unset
  int serial_after = -1;             // the number written
  bool changed = false;              // the device confirmed it
  bool unconfirmed = false;          // the device acknowledged it, the read-back did not confirm it
  std::string log_file;
  std::string log_line;              // "" when no line went in
  std::string slot;                  // the station-mode slot, "" outside station mode
  bool allowed_duplicate = false;    // written although another device holds it, on the operator's word
  bool kept = false;                 // nothing written: the unit keeps serial_after, the number it held
};

// The proposal of a shared serial log.
struct SerialAllocation {
  bool from_server = false;  // false: no server; the log's own proposal stands
  int number = 0;
  std::string error;         // the server could not hand out a number: none may be proposed
};

// Asking the record server to keep a number typed by hand before the device is written.
struct SerialReservation {
  enum class Status {
    kReserved,    // it is this station's now
    kTaken,       // another device holds it: it must not be written
    kOverridden,  // another device holds it; written on the operator's word, kept as such
    kUnchecked,   // no server, or it did not answer: the number is reserved when its row is sent
  } status = Status::kUnchecked;
  std::string holder;   // kTaken, kOverridden: who holds it
  std::string message;  // for the history ("" when there is nothing to say)
};

class ProductionRecorder {
 public:
  virtual ~ProductionRecorder() = default;
  // "" when recorded, else what went wrong (for the history).
  virtual std::string RecordUpdate(const UpdateAttemptFacts& facts) = 0;
  // The attempt at facts.port begins: called before the device is reset, so
  // an attempt whose RecordUpdate never comes (the program killed) still
  // leaves its trace; the port's next RecordUpdate ends it. Only the facts
  // known before the reset are taken.
  virtual std::string RecordUpdateStart(const UpdateAttemptFacts& facts) = 0;
  virtual std::string RecordSerial(const SerialEventFacts& facts) = 0;
  // The next number of the log `logFile`, at least `minimum`, held by no one.
  virtual SerialAllocation AllocateSerial(const std::string& logFile, int minimum) = 0;
  // Keeps `number` of the log `logFile` for the number about to be written
  // (one not allocated just now); `override`: the operator allows a number
  // another device holds.
  virtual SerialReservation ReserveSerial(const std::string& logFile, int number, bool override) = 0;
  // The numbers from..to of the log `logFile` that the record knows went into
  // a device without their line (an earlier program copy's too): spent.
  virtual std::vector<int> UnloggedSerials(const std::string& /*logFile*/, int /*from*/, int /*to*/) { return {}; }
  // Before a unit is touched: "" when a number can be asked for (no server,
  // or it answers now), else why not. Bounded as every ask of the server.
  virtual std::string NumberingServerProblem() { return {}; }
};

}  // namespace varo
