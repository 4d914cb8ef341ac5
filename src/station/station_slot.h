#pragma once
// One slot of a production station: a port that devices are plugged into and
// pulled out of, one after another. Its state machine runs on a thread of its
// own: empty, checking (detection), updating, numbering, then the result (PASS
// or FAIL) held until the device goes; only then does the slot arm again, so a
// device that stays plugged in is never updated twice. A port that is there
// but answers nothing is "no answer", never "empty": something is plugged in
// that the operator must look at. A held result is told
// from a new unit by what the unit answers (identification, serial number), so
// a swap behind a port that stays is noticed however short its silence, and a
// unit that passed and bounces is held again rather than updated twice.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace varo {

enum class SlotState { kEmpty, kChecking, kUpdating, kNumbering, kPass, kFail, kNoAnswer, kWaitingForLog };

// "empty", "checking", "updating", "numbering", "pass", "fail", "no_answer",
// "waiting_for_log": the names the events use.
const char* SlotStateName(SlotState state);

// What a slot shows now.
struct SlotStatus {
  std::string slot;   // the name the operator sees
  std::string port;   // the port it opens
  SlotState state = SlotState::kEmpty;
  double progress = -1;          // updating: 0..1 a fraction, above 1 waiting for the bootloader
  std::string ident;             // the device's identification (or its bootloader's login)
  std::optional<int> serial;     // the serial number read, then the one written
  bool serial_kept = false;      // PASS: the unit held its number already and keeps it
  std::string error;             // FAIL: the reason; otherwise a note (a port that does not open, the advice of no answer)
  bool awaiting_removal = false; // PASS or FAIL held until the device goes
  bool came_back = false;        // PASS of a unit that passed here and bounced: not a new result
  std::chrono::system_clock::time_point at;  // when the state was entered
};

// What detection found behind a slot's port.
struct SlotProbe {
  enum class Kind { kNothing, kOpenError, kDevice, kBootloader } kind = Kind::kNothing;
  std::string ident;          // identification text (display text), or the bootloader's login
  std::optional<int> serial;  // register 2 when it answered; 65535: none set
  bool matches = false;       // the identification is the package's device
};

// How a step that works the device ended.
struct SlotStepResult {
  bool ok = false;
  std::string error;          // why not
  std::optional<int> serial;  // numbering: the number the device took
  bool kept = false;          // numbering: the unit held the number already and keeps it
};

// The work a slot does on its port. The station's own works through the
// detection probes, a bootloader session and the serial-number run; tests
// bring a scripted one.
class SlotWork {
 public:
  virtual ~SlotWork() = default;
  // What is plugged in at the port (PortPlugging in slot_ports.h): nullopt
  // when nothing, else a text that changes with every plugging the system
  // can tell apart. Must not open the port.
  virtual std::optional<std::string> Plugging(const std::string& port) = 0;
  // Register pass, then the listen for a waiting bootloader.
  virtual SlotProbe Probe(const std::string& port) = 0;
  // What answers at the port while a result is held: kNothing (or
  // kOpenError) when silent, kDevice with its identification and serial
  // number, kBootloader when anything at all is heard at the loader's speed.
  virtual SlotProbe StillThere(const std::string& port) = 0;
  // The firmware update; progress as the window's SetProgress. Cancel() ends it
  // as the Cancel button does.
  virtual SlotStepResult Update(const std::string& port, const std::function<void(double)>& progress) = 0;
  virtual void Cancel() = 0;
  // Whether a serial number is written after the update, and writing it.
  virtual bool Numbers() const = 0;
  // Before the update: "" when the unit can be numbered after it, else why
  // not (the unit is then failed untouched).
  virtual std::string NumberingProblem() = 0;
  // `waiting` hears true while the number waits for the serial log (another
  // slot or station has it), false once the log is taken.
  virtual SlotStepResult Number(const std::string& port, const SlotProbe& found,
                                const std::function<void(bool waiting)>& waiting) = 0;
  // The attempt's row of the production record, once its result is known.
  virtual void Record(const SlotStatus& result, std::chrono::system_clock::time_point started) = 0;
};

// Pacing of a slot.
struct SlotTiming {
  std::chrono::milliseconds watch{1000};  // between looks at an empty port, between presence probes
  // A passed device that stops answering this often has gone; a port just
  // plugged that stays silent this often is a unit that does not answer (recorded).
  int gone_after_silent_probes = 3;
};

class StationSlot {
 public:
  // Called on the slot's thread on every change (state or progress);
  // state_changed also when an update starts or stops waiting for the bootloader.
  using StatusHook = std::function<void(const SlotStatus& status, bool state_changed)>;

  StationSlot(std::string name, std::string port, SlotWork& work, SlotTiming timing, StatusHook hook);

  // The slot's loop; returns once Stop() was asked for and the step under way ended.
  void Run();
  // Any thread: a running update is cancelled, the loop ends after its step.
  void Stop();

  // A copy of what the slot shows (any thread).
  SlotStatus Status() const;
  // A step was working a device (update or numbering) when Stop() came.
  bool StoppedDuringRun() const { return stopped_during_run_.load(); }

 private:
  void Enter(SlotState state);
  void Publish(bool state_changed);
  bool Pause();  // one watch period; false once stopping
  void Work(const SlotProbe& found);
  // Nothing answers at a port that is there; `record`: a unit plugged in then
  // that stayed silent (not one left silent after its result).
  void NoAnswer(bool record, std::chrono::system_clock::time_point plugged);
  // The unit that passed here bounced: its PASS is held again, no new attempt.
  void HoldAgain(const SlotProbe& found);
  // How a held result ended: the port went, it was made anew (another
  // plugging), or it stayed and the unit was left silent (a PASS) or another
  // unit answers.
  enum class HeldEnd { kGone, kReplugged, kOther };
  // Until the device has gone, or another answers.
  HeldEnd AwaitRemoval(const std::string& plugging);

  // The unit a held result belongs to, learnt from how it answers; a PASS
  // brings its number, not its identification (an update may change the
  // version in it).
  struct HeldUnit {
    bool bootloader = false;  // known only by its loader answering
    std::optional<std::string> ident;
    std::optional<int> serial;  // register 2 (kSerialNotSet: none set)
  };
  // Learns the held unit from an answer; false when the answer is another unit's.
  static bool SameUnit(HeldUnit& held, const SlotProbe& answer, bool passed);

  SlotWork& work_;
  const SlotTiming timing_;
  StatusHook hook_;
  mutable std::mutex mutex_;  // guards status_ and the pause's wake-up
  std::condition_variable wake_;
  SlotStatus status_;
  // The unit that last passed here (identification and a serial number it
  // answered with), so that it bouncing is recognised; slot thread only.
  std::optional<HeldUnit> last_passed_;
  std::optional<HeldUnit> held_;  // the held result's unit, once it answered
  std::atomic<bool> stopping_{false};
  std::atomic<bool> in_run_{false};
  std::atomic<bool> stopped_during_run_{false};
};

}  // namespace varo
