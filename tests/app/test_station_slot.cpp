// A slot's state machine against a scripted fixture: what it does with each
// device that comes, and that it arms again only once the device has gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "station/station_slot.h"

namespace varo {
namespace {

using namespace std::chrono_literals;

// The fixture behind the port for a while: what is there, and when it changes.
struct Phase {
  bool present = true;
  SlotProbe probe;          // what detection finds
  bool still_there = true;  // a presence probe hears something
  // The next phase begins when the slot has entered this state `times` times
  // in this phase, or after this many presence probes.
  std::optional<SlotState> until_state;
  int times = 1;
  int until_still_calls = 0;
  std::string plugging = "1";  // the port made anew changes it
  // What a presence probe hears, when something: detection's find unless said.
  std::optional<SlotProbe> answer = std::nullopt;
  int until_probe_calls = 0;  // or after this many detection probes
};

SlotProbe Device(const std::string& ident, bool matches, std::optional<int> serial = 65535) {
  return {SlotProbe::Kind::kDevice, ident, serial, matches};
}
SlotProbe Bootloader() { return {SlotProbe::Kind::kBootloader, "VARO-BOOT", std::nullopt, true}; }
SlotProbe Nothing() { return {}; }
SlotProbe OpenError() { return {SlotProbe::Kind::kOpenError, "", std::nullopt, false}; }

class ScriptedWork : public SlotWork {
 public:
  ScriptedWork(std::vector<Phase> phases, SlotStepResult update, bool numbers, SlotStepResult number,
               std::string numbering_problem = {}, bool waits_for_log = false)
      : phases_(std::move(phases)),
        update_(std::move(update)),
        numbers_(numbers),
        number_(std::move(number)),
        numbering_problem_(std::move(numbering_problem)),
        waits_for_log_(waits_for_log) {}

  std::optional<std::string> Plugging(const std::string&) override {
    const Phase now = Now();
    return now.present ? std::optional<std::string>(now.plugging) : std::nullopt;
  }
  SlotProbe Probe(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const SlotProbe found = phases_[phase_].probe;
    if (phases_[phase_].until_probe_calls > 0 && ++count_ == phases_[phase_].until_probe_calls) NextLocked();
    return found;
  }
  SlotProbe StillThere(const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Phase& p = phases_[phase_];
    const SlotProbe heard = p.still_there ? p.answer.value_or(p.probe) : Nothing();
    if (p.until_still_calls > 0 && ++count_ == p.until_still_calls) NextLocked();
    return heard;
  }
  SlotStepResult Update(const std::string&, const std::function<void(double)>& progress) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++updates_;
    if (update_.error == "block") {
      // An update that runs until it is cancelled.
      cancelled_cv_.wait(lock, [this] { return cancelled_; });
      return {false, "Cancel operation", std::nullopt};
    }
    lock.unlock();
    progress(0.5);
    return update_;
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cancelled_cv_.notify_all();
  }
  bool Numbers() const override { return numbers_; }
  std::string NumberingProblem() override { return numbering_problem_; }
  SlotStepResult Number(const std::string&, const SlotProbe&, const std::function<void(bool)>& waiting) override {
    if (waits_for_log_) {
      waiting(true);
      waiting(false);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++numberings_;
    return number_;
  }
  void Record(const SlotStatus& result, std::chrono::system_clock::time_point) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(result);
  }

  // The slot entered a state.
  void OnState(SlotState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    const Phase& p = phases_[phase_];
    if (p.until_state == state && ++count_ == p.times) NextLocked();
  }
  bool WaitDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_cv_.wait_for(lock, 30s, [this] { return done_; });
  }
  int Updates() const { std::lock_guard<std::mutex> l(mutex_); return updates_; }
  int Numberings() const { std::lock_guard<std::mutex> l(mutex_); return numberings_; }
  std::vector<SlotStatus> Records() const { std::lock_guard<std::mutex> l(mutex_); return records_; }

 private:
  Phase Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return phases_[phase_];
  }
  void NextLocked() {
    count_ = 0;
    if (phase_ + 1 < phases_.size()) {
      ++phase_;
    } else {
      done_ = true;
      done_cv_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable done_cv_, cancelled_cv_;
  std::vector<Phase> phases_;
  std::size_t phase_ = 0;
  int count_ = 0;
  bool done_ = false;
  bool cancelled_ = false;
  SlotStepResult update_;
  bool numbers_;
  SlotStepResult number_;
  std::string numbering_problem_;
  bool waits_for_log_;
  int updates_ = 0, numberings_ = 0;
  std::vector<SlotStatus> records_;
};

struct SlotCase {
  std::string name;
  std::vector<Phase> phases;
  SlotStepResult update{true, "", std::nullopt};
  bool numbers = false;
  SlotStepResult number{true, "", 42};
  std::vector<std::string> states;  // every state entered, in order
  int updates = 0;
  int numberings = 0;
  std::vector<std::string> results;  // "pass 42", "fail <reason>" per record row
  bool stop_during_run = false;
  int came_back = 0;  // PASSes held again for a unit that bounced
  std::string numbering_problem{};  // why the unit could not be numbered, asked before its update
  bool waits_for_log = false;     // the numbering waits for the serial log first
};
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

const SlotStepResult kUpdated{true, "", std::nullopt};
constexpr char kNoAnswer[] = "the unit does not answer: check the cable, switch its power off and on";
const SlotStepResult kInterrupted{false, "Error!!! Update interrupted", std::nullopt};

// A matching device at first, answering while it stays for three presence
// probes, then pulled out.
const Phase kPulledAfterThree{false, Nothing(), false, SlotState::kEmpty};

const SlotProbe kFresh = Device("VARO-DEMO 1.00", true);       // no number set
const SlotProbe kNumbered = Device("VARO-DEMO 1.00", true, 42);  // as the unit answers once numbered
// A presence probe hears this, `calls` times.
Phase Hears(const SlotProbe& answer, int calls, const SlotProbe& probe = kFresh) {
  return {true, probe, true, std::nullopt, 1, calls, "1", answer};
}

// A unit updated and numbered 42; while its PASS is held, the port stays and
// another unit answers behind it: the slot starts again.
SlotCase SwapRow(const std::string& name, const SlotProbe& fresh) {
  const SlotProbe detected = fresh.kind == SlotProbe::Kind::kDevice ? fresh : Bootloader();
  return {name,
          {Hears(kNumbered, 2), {true, detected, true, SlotState::kPass, 1, 0, "1", fresh}, kPulledAfterThree},
          kUpdated, true, {true, "", 42},
          {"empty", "checking", "checking", "updating", "numbering", "pass", "checking", "updating", "numbering",
           "pass", "empty"},
          2, 2, {"pass 42", "pass 42"}};
}

// A unit updated and numbered 42 bounces: its port goes and comes back made
// anew, and detection finds `back`; `heard`: the held PASS heard it before it went.
SlotCase BounceRow(const std::string& name, const SlotProbe& back, bool numbers, std::vector<std::string> after,
                   int updates, std::vector<std::string> results, int came_back, bool heard = true) {
  std::vector<std::string> states = {"empty", "checking", "checking", "updating"};
  if (numbers) states.push_back("numbering");
  states.insert(states.end(), {"pass", "empty"});
  states.insert(states.end(), after.begin(), after.end());
  const SlotProbe passed = numbers ? kNumbered : kFresh;
  return {name,
          {heard ? Hears(passed, 2) : Phase{true, kFresh, true, SlotState::kPass},
           {false, Nothing(), false, SlotState::kEmpty},
           {true, back, true, SlotState::kPass, 1, 0, "2", back}, kPulledAfterThree},
          kUpdated, numbers, {true, "", 42}, states, updates, numbers ? updates : 0, results, false, came_back};
}

const SlotCase kSlotCases[] = {
    {"UpdatedNumberedThenPulled",
     {Hears(kNumbered, 3), kPulledAfterThree},
     kUpdated, true, {true, "", 42},
     {"empty", "checking", "checking", "updating", "numbering", "pass", "empty"}, 1, 1, {"pass 42"}},
    {"UpdatedWithoutNumberKeepsTheSerialRead",
     {{true, Device("VARO-DEMO 1.00", true, 7), true, std::nullopt, 1, 3}, kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "checking", "updating", "pass", "empty"}, 1, 0, {"pass 7"}},
    {"WaitingBootloaderIsUpdated",
     {{true, Bootloader(), true, std::nullopt, 1, 1}, kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "checking", "updating", "pass", "empty"}, 1, 0, {"pass -"}},
    {"WrongDeviceFailsUntouched",
     {{true, Device("OTHER 2.0", false), true, std::nullopt, 1, 2}, kPulledAfterThree},
     kUpdated, true, {},
     {"empty", "checking", "checking", "fail", "empty"}, 0, 0, {"fail not a device of this package: OTHER 2.0"}},
    {"FailedUpdateIsNotNumbered",
     {{true, Device("VARO-DEMO 1.00", true), true, std::nullopt, 1, 1}, kPulledAfterThree},
     kInterrupted, true, {},
     {"empty", "checking", "checking", "updating", "fail", "empty"}, 1, 0, {"fail Error!!! Update interrupted"}},
    {"FailedNumberingFailsTheDevice",
     {{true, Device("VARO-DEMO 1.00", true), true, std::nullopt, 1, 1}, kPulledAfterThree},
     kUpdated, true, {false, "Serial not changed", std::nullopt},
     {"empty", "checking", "checking", "updating", "numbering", "fail", "empty"}, 1, 1, {"fail Serial not changed"}},
    // Plugged in for many probes after its result: still one update.
    {"DeviceLeftInIsNeverUpdatedTwice",
     {{true, Device("VARO-DEMO 1.00", true), true, std::nullopt, 1, 12}, kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "checking", "updating", "pass", "empty"}, 1, 0, {"pass -"}},
    // Answering between silences is still the same device; three silent
    // probes in a row and it has gone: the fresh one behind the port is next.
    {"SilentDeviceHasGoneAndTheFreshOneIsUpdated",
     {{true, Device("VARO-DEMO 1.00", true), true, std::nullopt, 1, 2},
      {true, Device("VARO-DEMO 1.00", true), false, std::nullopt, 1, 2},
      {true, Device("VARO-DEMO 1.00", true), true, std::nullopt, 1, 1},
      {true, Device("VARO-DEMO 1.00", true, 65535), false, SlotState::kChecking, 1, 0},
      {true, Device("VARO-DEMO 1.00", true, 65535), true, SlotState::kPass, 1, 0},
      kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "checking", "updating", "pass", "checking", "updating", "pass", "empty"}, 2, 0,
     {"pass -", "pass -"}},
    // Pulled and another plugged in between two looks at the port.
    {"ReplugBetweenTwoLooksIsANewDevice",
     {{true, Device("VARO-DEMO 1.00", true), true, std::nullopt, 1, 1},
      {true, Device("VARO-DEMO 1.00", true), true, SlotState::kPass, 1, 0, "2"},
      kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "checking", "updating", "pass", "empty", "checking", "checking", "updating", "pass",
      "empty"},
     2, 0, {"pass -", "pass -"}},
    // A port that is there with a unit that does not answer: never "empty";
    // silent through the probes that decide, it leaves one row.
    {"SilentUnitIsNoAnswerAndRecordedOnce",
     {{true, Nothing(), true, std::nullopt, 1, 0, "1", std::nullopt, 5}, kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "no_answer", "empty"}, 0, 0, {"no_answer " + std::string(kNoAnswer)}},
    // Pulled and another silent one plugged in between two looks: a unit of its own, with its own row.
    {"SilentUnitReplacedBetweenTwoLooksIsAnotherUnit",
     {{true, Nothing(), true, std::nullopt, 1, 0, "1", std::nullopt, 4},
      {true, Nothing(), true, std::nullopt, 1, 0, "2", std::nullopt, 4}, kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "no_answer", "checking", "no_answer", "empty"}, 0, 0,
     {"no_answer " + std::string(kNoAnswer), "no_answer " + std::string(kNoAnswer)}},
    // Silent for a moment after it was plugged, then it answers: still checking, updated, no row of silence.
    {"UnitAnsweringLateIsUpdated",
     {{true, Nothing(), true, std::nullopt, 1, 0, "1", std::nullopt, 2}, {true, kFresh, true, SlotState::kPass},
      kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "checking", "updating", "pass", "empty"}, 1, 0, {"pass -"}},
    // A unit that failed and is left silent (its loader mid-transfer) is still
    // plugged in: its FAIL stays until the port goes.
    {"FailHeldThroughSilenceUntilThePortGoes",
     {{true, kFresh, false, std::nullopt, 1, 10}, kPulledAfterThree},
     kInterrupted, true, {},
     {"empty", "checking", "checking", "updating", "fail", "empty"}, 1, 0, {"fail Error!!! Update interrupted"}},
    // A passed unit that falls silent behind a port that stays has gone from
    // its result, and what is there now does not answer.
    {"PassedUnitFallingSilentIsNoAnswer",
     {{true, kFresh, false, std::nullopt, 1, 3}, {true, Nothing(), false, SlotState::kNoAnswer},
      kPulledAfterThree},
     kUpdated, false, {},
     {"empty", "checking", "checking", "updating", "pass", "no_answer", "empty"}, 1, 0, {"pass -"}},
    {"UnitThatCannotBeNumberedFailsUntouched",
     {{true, kFresh, true, std::nullopt, 1, 1}, kPulledAfterThree},
     kUpdated, true, {true, "", 42},
     {"empty", "checking", "checking", "fail", "empty"}, 0, 0, {"fail not updated: no serial log /logs/x.serial"},
     false, 0, "not updated: no serial log /logs/x.serial"},
    {"NumberingWaitsForTheSerialLog",
     {Hears(kNumbered, 2), kPulledAfterThree},
     kUpdated, true, {true, "", 42},
     {"empty", "checking", "checking", "updating", "numbering", "waiting_for_log", "numbering", "pass", "empty"},
     1, 1, {"pass 42"}, false, 0, "", true},
    {"PortThatDoesNotOpenSaysSo",
     {{true, OpenError(), true, SlotState::kEmpty, 2, 0}},
     kUpdated, false, {},
     {"empty", "checking", "empty"}, 0, 0, {}},
    SwapRow("SwapToAnUnnumberedUnitIsANewUnit", kFresh),
    // The fresh unit answers at the first look already: the number written tells.
    {"SwapBeforeTheUnitWasHeardIsANewUnit",
     {{true, kFresh, true, SlotState::kPass, 2, 0, "1", kFresh}, kPulledAfterThree},
     kUpdated, true, {true, "", 42},
     {"empty", "checking", "checking", "updating", "numbering", "pass", "checking", "updating", "numbering",
      "pass", "empty"},
     2, 2, {"pass 42", "pass 42"}},
    SwapRow("SwapToAnotherNumberIsANewUnit", Device("VARO-DEMO 1.00", true, 43)),
    SwapRow("SwapToAnotherIdentificationIsANewUnit", Device("VARO-DEMO 2.00", true, 42)),
    SwapRow("LoaderWhereAPassedUnitRanIsANewUnit", Bootloader()),
    // The number unread once, a stray byte at the loader's speed: still the unit that passed.
    {"SameUnitAnsweringKeepsItsResult",
     {Hears(kNumbered, 3), Hears(Device("VARO-DEMO 1.00", true, std::nullopt), 2), Hears(Bootloader(), 1),
      Hears(kNumbered, 3), kPulledAfterThree},
     kUpdated, true, {true, "", 42},
     {"empty", "checking", "checking", "updating", "numbering", "pass", "empty"}, 1, 1, {"pass 42"}},
    // A failed unit answers, then waits in its loader: the same unit, its FAIL held.
    {"FailedUnitWaitingInItsLoaderIsHeld",
     {Hears(kFresh, 1), Hears(Bootloader(), 4), kPulledAfterThree},
     kInterrupted, true, {},
     {"empty", "checking", "checking", "updating", "fail", "empty"}, 1, 0, {"fail Error!!! Update interrupted"}},
    BounceRow("PassedUnitBouncingIsHeldNotUpdatedAgain", kNumbered, true, {"checking", "pass", "empty"}, 1,
              {"pass 42"}, 1),
    BounceRow("PassedUnitBouncingBeforeItWasHeardIsHeld", kNumbered, true, {"checking", "pass", "empty"}, 1,
              {"pass 42"}, 1, false),
    BounceRow("AnotherUnitAfterABounceIsUpdated", kFresh, true,
              {"checking", "checking", "updating", "numbering", "pass", "empty"}, 2, {"pass 42", "pass 42"}, 0),
    // Without a number one unit of a kind answers as any other: updated again.
    BounceRow("BouncedUnitWithoutANumberIsUpdatedAgain", kFresh, false,
              {"checking", "checking", "updating", "pass", "empty"}, 2, {"pass -", "pass -"}, 0),
    {"StopCancelsTheRunningUpdate",
     {{true, Device("VARO-DEMO 1.00", true), true, SlotState::kUpdating, 1, 0}},
     {false, "block", std::nullopt}, true, {},
     {"empty", "checking", "checking", "updating", "fail"}, 1, 0, {"fail Cancel operation"}, true},
};

class SlotMachine : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotMachine, WorksEachDeviceOnceAndArmsWhenItHasGone) {
  const SlotCase& c = GetParam();
  ScriptedWork work(c.phases, c.update, c.numbers, c.number, c.numbering_problem, c.waits_for_log);
  std::mutex mutex;
  std::vector<std::string> states;
  std::vector<SlotStatus> seen;
  StationSlot slot("A", "/dev/slotA", work, SlotTiming{1ms, 3}, [&](const SlotStatus& s, bool changed) {
    if (!changed) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      states.push_back(SlotStateName(s.state));
      seen.push_back(s);
    }
    work.OnState(s.state);
  });
  std::thread runner([&] { slot.Run(); });
  const bool done = work.WaitDone();
  slot.Stop();
  runner.join();
  ASSERT_TRUE(done) << "the script did not play out; states: " << ::testing::PrintToString(states);

  EXPECT_EQ(states, c.states);
  EXPECT_EQ(work.Updates(), c.updates);
  EXPECT_EQ(work.Numberings(), c.numberings);
  std::vector<std::string> results;
  for (const auto& r : work.Records()) {
    if (r.state == SlotState::kPass) {
      results.push_back("pass " + (r.serial && *r.serial != 65535 ? std::to_string(*r.serial) : std::string("-")));
    } else {
      results.push_back(std::string(SlotStateName(r.state)) + " " + r.error);
    }
    EXPECT_EQ(r.slot, "A");
    // A result is held for removal; a silent unit's row is no result.
    EXPECT_EQ(r.awaiting_removal, r.state == SlotState::kPass || r.state == SlotState::kFail);
  }
  EXPECT_EQ(results, c.results);
  EXPECT_EQ(slot.StoppedDuringRun(), c.stop_during_run);
  int came_back = 0;
  for (const auto& s : seen) {
    if (s.came_back) {
      ++came_back;
      EXPECT_EQ(s.state, SlotState::kPass);
      EXPECT_TRUE(s.awaiting_removal);
      EXPECT_EQ(s.serial, 42);
    }
  }
  EXPECT_EQ(came_back, c.came_back);
  if (c.name == "PortThatDoesNotOpenSaysSo") {
    EXPECT_EQ(seen.back().error, "the port does not open");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotMachine, ::testing::ValuesIn(kSlotCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varo
