// A slot's state machine: empty, checking, updating, numbering, result, held until the device goes.
#include "station/station_slot.h"

#include <utility>

#include "app/port_probe.h"

namespace varo {

namespace {

// What the operator can do about a unit that is plugged in and silent.
constexpr char kNoAnswerAdvice[] =
    "the unit does not answer: check the cable, switch its power off and on";

}  // namespace

const char* SlotStateName(SlotState state) {
  switch (state) {
    case SlotState::kEmpty: return "empty";
    case SlotState::kChecking: return "checking";
    case SlotState::kUpdating: return "updating";
    case SlotState::kNumbering: return "numbering";
    case SlotState::kPass: return "pass";
    case SlotState::kFail: return "fail";
    case SlotState::kNoAnswer: return "no_answer";
    case SlotState::kWaitingForLog: return "waiting_for_log";
  }
  return "empty";
}

StationSlot::StationSlot(std::string name, std::string port, SlotWork& work, SlotTiming timing, StatusHook hook)
    : work_(work), timing_(timing), hook_(std::move(hook)) {
  status_.slot = std::move(name);
  status_.port = std::move(port);
  status_.at = std::chrono::system_clock::now();
}

SlotStatus StationSlot::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void StationSlot::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  if (in_run_.load()) {
    stopped_during_run_.store(true);
    work_.Cancel();
  }
}

void StationSlot::Publish(bool state_changed) {
  if (hook_) hook_(Status(), state_changed);
}

void StationSlot::Enter(SlotState state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.state = state;
    status_.at = std::chrono::system_clock::now();
    if (state != SlotState::kUpdating) status_.progress = -1;
    if (state == SlotState::kEmpty) {
      status_.ident.clear();
      status_.serial.reset();
      status_.serial_kept = false;
      status_.awaiting_removal = false;
      status_.came_back = false;
    }
  }
  Publish(true);
}

bool StationSlot::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, timing_.watch, [this] { return stopping_.load(); });
  return !stopping_.load();
}

void StationSlot::Run() {
  const std::string port = Status().port;
  bool present = false;
  std::string seen;    // the plugging looked at last
  bool fresh = false;  // the port was plugged, and nothing has answered at it since
  int silent = 0;
  auto plugged = std::chrono::system_clock::now();
  Publish(true);  // the slot as it starts: empty
  while (!stopping_.load()) {
    const std::optional<std::string> plugging = work_.Plugging(port);
    if (!plugging) {
      const SlotStatus now = Status();
      if (now.state != SlotState::kEmpty || !now.error.empty()) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          status_.error.clear();
        }
        Enter(SlotState::kEmpty);
      }
      present = false;
      if (!Pause()) break;
      continue;
    }
    if (!present || *plugging != seen) {  // the port has just appeared, or was made anew
      Enter(SlotState::kChecking);
      fresh = true;
      silent = 0;
      plugged = std::chrono::system_clock::now();
    }
    present = true;
    seen = *plugging;
    const SlotProbe found = work_.Probe(port);
    if (stopping_.load()) break;
    if (found.kind == SlotProbe::Kind::kOpenError) {
      // A port that does not open has nothing at it the slot could work: empty, and says why.
      const std::string note = "the port does not open";
      const SlotStatus now = Status();
      if (now.state != SlotState::kEmpty || now.error != note) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          status_.error = note;
        }
        Enter(SlotState::kEmpty);
      }
      if (!Pause()) break;
      continue;
    }
    if (found.kind == SlotProbe::Kind::kNothing) {
      // A unit just plugged in may take a moment to speak: still checking until the probes that decide.
      if (!fresh || ++silent >= timing_.gone_after_silent_probes) NoAnswer(fresh, plugged);
      if (!Pause()) break;
      continue;
    }
    fresh = false;
    if (found.kind == SlotProbe::Kind::kDevice && last_passed_ && last_passed_->ident == found.ident &&
        found.serial && found.serial == last_passed_->serial) {
      HoldAgain(found);
    } else {
      Work(found);
    }
    if (stopping_.load()) break;
    // A port made anew is a new plugging at the next look.
    if (AwaitRemoval(*plugging) == HeldEnd::kGone) present = false;
  }
}

void StationSlot::NoAnswer(bool record, std::chrono::system_clock::time_point plugged) {
  if (Status().state == SlotState::kNoAnswer) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.ident.clear();
    status_.serial.reset();
    status_.serial_kept = false;
    status_.awaiting_removal = false;
    status_.came_back = false;
    status_.error = kNoAnswerAdvice;
    status_.state = SlotState::kNoAnswer;
  }
  // A unit plugged in that stays silent through the probes that decide leaves
  // its trace in the record (once per plugging), before it is announced.
  if (record) work_.Record(Status(), plugged);
  Enter(SlotState::kNoAnswer);
}

void StationSlot::HoldAgain(const SlotProbe& found) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.ident = found.ident;
    status_.serial = found.serial;
    status_.error.clear();
    status_.awaiting_removal = true;
    status_.came_back = true;
  }
  held_ = last_passed_;
  Enter(SlotState::kPass);
}

void StationSlot::Work(const SlotProbe& found) {
  const auto started = std::chrono::system_clock::now();
  last_passed_.reset();  // another unit is here now
  held_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.ident = found.ident;
    status_.serial = found.serial;
    status_.error.clear();
    status_.came_back = false;
  }
  Enter(SlotState::kChecking);

  SlotStepResult result;
  if (found.kind == SlotProbe::Kind::kDevice && !found.matches) {
    result.error = "not a device of this package: " + found.ident;
  } else if (const std::string problem = work_.Numbers() ? work_.NumberingProblem() : std::string();
             !problem.empty()) {
    // A unit flashed and then not numbered is a unit to do again: it stays untouched.
    result.error = problem;
  } else {
    in_run_.store(true);
    // A stop asked for before the run began: no attempt at all.
    if (stopping_.load()) {
      in_run_.store(false);
      return;
    }
    Enter(SlotState::kUpdating);
    result = work_.Update(status_.port, [this](double x) {
      bool waits_changed;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Waiting for the bootloader (the operator may have to cycle the power) is told as a change.
        waits_changed = (x > 1) != (status_.progress > 1);
        status_.progress = x;
      }
      Publish(waits_changed);
    });
    if (result.ok && work_.Numbers()) {
      Enter(SlotState::kNumbering);
      result = work_.Number(status_.port, found, [this](bool waiting) {
        Enter(waiting ? SlotState::kWaitingForLog : SlotState::kNumbering);
      });
      if (result.ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.serial = result.serial;
        status_.serial_kept = result.kept;
      }
    }
    in_run_.store(false);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.state = result.ok ? SlotState::kPass : SlotState::kFail;
    status_.error = result.ok ? std::string() : result.error;
    status_.awaiting_removal = true;
  }
  if (result.ok) {
    const std::optional<int> serial = Status().serial;  // the number written, or the one read
    held_ = HeldUnit{false, std::nullopt, serial};
    if (found.kind == SlotProbe::Kind::kDevice && serial && *serial != kSerialNotSet)
      last_passed_ = HeldUnit{false, found.ident, serial};
  }
  // The row is in the record before the result is announced.
  work_.Record(Status(), started);
  Enter(result.ok ? SlotState::kPass : SlotState::kFail);
}

bool StationSlot::SameUnit(HeldUnit& held, const SlotProbe& answer, bool passed) {
  if (answer.kind == SlotProbe::Kind::kBootloader) {
    if (!held.ident && !held.serial) {
      held.bootloader = true;
      return true;
    }
    // A unit that passed runs its firmware; a failed one may wait in its loader.
    return held.bootloader || !passed;
  }
  // Register 2 unread this time decides nothing.
  if (answer.serial && held.serial && *answer.serial != *held.serial) return false;
  if (held.ident && *held.ident != answer.ident) return false;
  held.bootloader = false;
  if (!held.ident) held.ident = answer.ident;
  if (!held.serial) held.serial = answer.serial;
  return true;
}

StationSlot::HeldEnd StationSlot::AwaitRemoval(const std::string& plugging) {
  const SlotStatus start = Status();
  const std::string& port = start.port;
  const bool passed = start.state == SlotState::kPass;
  HeldUnit held = held_.value_or(HeldUnit{});
  held_.reset();
  int silent = 0;
  int loader_heard = 0;
  bool present = true;
  bool replugged = false;
  // The first look comes at once, before another unit could take its place.
  for (bool first = true; !stopping_.load() && (first || Pause()); first = false) {
    const std::optional<std::string> now = work_.Plugging(port);
    present = now.has_value();
    // Pulled out, or pulled and another plugged in between two looks.
    replugged = present && *now != plugging;
    if (!present || replugged) break;
    const SlotProbe answer = work_.StillThere(port);
    if (answer.kind == SlotProbe::Kind::kNothing || answer.kind == SlotProbe::Kind::kOpenError) {
      // A FAIL stays until the port goes: a unit that failed is often left
      // silent (in its loader mid-transfer) while it is still plugged in.
      if (passed && ++silent >= timing_.gone_after_silent_probes) break;
      continue;
    }
    silent = 0;
    // Another unit answers: the slot starts again. A loader only when heard
    // twice in a row, so that a stray byte of the running unit's is not taken for one.
    if (SameUnit(held, answer, passed)) {
      loader_heard = 0;
    } else if (answer.kind != SlotProbe::Kind::kBootloader || ++loader_heard >= 2) {
      break;
    }
    if (passed && held.ident && held.serial && *held.serial != kSerialNotSet) last_passed_ = held;
  }
  const HeldEnd end = !present ? HeldEnd::kGone : replugged ? HeldEnd::kReplugged : HeldEnd::kOther;
  if (stopping_.load()) return end;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.error.clear();
    status_.awaiting_removal = false;
  }
  // A port that stays is probed at once: what answers there, or that nothing
  // does, is what the slot shows next.
  if (end != HeldEnd::kOther) Enter(SlotState::kEmpty);
  return end;
}

}  // namespace varo
