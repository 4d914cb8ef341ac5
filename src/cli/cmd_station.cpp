// varo station --package FW.frm (--slots PATTERN | --slot NAME=PORT ...)
// [--serial next] [--log ...] [--record ...] [--json]: the station mode. Runs
// until Ctrl+C, then lets running updates end as Cancel ends them and prints
// the shift's totals.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/message_history.h"
#include "station/slot_ports.h"
#include "station/station.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/console.h"
#include "cli/package_option.h"
#include "cli/record_option.h"
#include "cli/station_lines.h"
#include "package/builtin_package.h"
#include "record/record_time.h"

namespace varo::cli {
namespace {

// How often a pattern that still matches nothing is told again.
constexpr std::chrono::seconds kUnmatchedRetell{30};

// --serial is accepted only as "" or "next", which Run checks; logWait starts from the log's lock
// patience, in seconds.
struct StationOptions {
  std::string package;
  std::vector<std::string> patterns;
  std::vector<std::string> slots;
  std::string serial;
  std::string log;
  std::string logDir;
  bool createLog = false;
  bool renumber = false;
  int logWait = static_cast<int>(serialno::kSerialLogLockPatience.count());
  std::string info;
  std::string record;
  bool json = false;
};

// An empty text becomes JSON null.
nlohmann::json OrNull(const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

// One state change as a line controller reads it.
nlohmann::json EventJson(const SlotStatus& s) {
  // Only pass and fail end a unit's run. Only those states get "outcome" and "ok"; otherwise
  // "outcome" is null.
  const bool result = s.state == SlotState::kPass || s.state == SlotState::kFail;
  nlohmann::json j = {{"event", "state"},
                      {"time", record::IsoUtc(s.at)},
                      {"slot", s.slot},
                      {"state", SlotStateName(s.state)},
                      {"port", s.port},
                      {"ident", OrNull(s.ident)},
                      {"serial", s.serial && *s.serial != 65535 ? nlohmann::json(*s.serial) : nlohmann::json(nullptr)},
                      {"outcome", result ? nlohmann::json(s.state == SlotState::kPass ? "pass" : "fail")
                                         : nlohmann::json(nullptr)},
                      {"error", OrNull(s.error)}};
  if (result) j["ok"] = s.state == SlotState::kPass;
  // While updating, a progress above 1 is reported as still waiting for the bootloader.
  if (s.state == SlotState::kUpdating) j["waiting_for_bootloader"] = s.progress > 1;
  // "kept" appears only when a unit passed with its existing serial number kept.
  if (s.state == SlotState::kPass && s.serial_kept) j["kept"] = true;
  return j;
}

// Output of every slot's thread, one writer at a time.
class StationOutput {
 public:
  // live is true only for text output to a terminal, as Run decides. It redraws the slots' live
  // status lines under the printed lines.
  StationOutput(bool json, bool live) : json_(json), live_(live) {}

  // In JSON, only changes are written. In text, only a change to pass or fail prints a line, while
  // the live lines are refreshed on every call.
  void Status(const Station& run, const SlotStatus& s, bool changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (json_) {
      if (changed) std::cout << JsonText(EventJson(s), -1) << std::endl;
      return;
    }
    if (changed && (s.state == SlotState::kPass || s.state == SlotState::kFail)) {
      PrintLocked(SlotLine(s, 0));
    }
    if (live_) lines_.Update(run.Statuses(), run.RecordBehind());
  }
  void Line(const std::string& slot, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // As JSON only the record's lines go out, as events (RecordProblem).
    if (json_) return;
    // The history returns the line to print; a slot's lines are prefixed with its name.
    PrintLocked(history_.Add(slot.empty() ? OneLine(text) : slot + ": " + OneLine(text)));
  }
  // A line of the station's own, in both outputs.
  void Notice(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (json_) {
      std::cout << JsonText(nlohmann::json{{"event", "message"}, {"time", record::NowIsoUtc()}, {"slot", nullptr},
                                           {"text", text}},
                            -1)
                << std::endl;
      return;
    }
    PrintLocked(history_.Add(text));
  }
  // The record's troubles are the line controller's business too.
  void RecordProblem(const std::string& slot, const std::string& text) {
    // Returns before taking the lock because the text output needs nothing here.
    if (!json_) return;  // the history has the line already
    std::lock_guard<std::mutex> lock(mutex_);
    std::cout << JsonText(nlohmann::json{{"event", "message"}, {"time", record::NowIsoUtc()},
                                         {"slot", OrNull(slot)}, {"text", text}},
                          -1)
              << std::endl;
  }
  // In text mode the live lines are cleared for good before the totals. The "record behind" line
  // appears only when rows are still missing from the record file.
  void Totals(const StationTotals& t, int exitCode, int recordBehind) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (json_) {
      std::cout << JsonText(nlohmann::json{{"event", "totals"}, {"time", record::NowIsoUtc()}, {"pass", t.pass},
                                                  {"fail", t.fail}, {"exit_code", exitCode},
                                           {"record_behind", recordBehind}},
                                  -1)
                << std::endl;
      return;
    }
    if (live_) lines_.Clear();
    std::cout << "Shift totals: PASS " << t.pass << ", FAIL " << t.fail << std::endl;
    if (recordBehind > 0)
      std::cout << kRecordPrefix << "record behind: " << recordBehind << " row(s) not yet in the record file" << std::endl;
  }

 private:
  // The caller must hold mutex_. The live lines are cleared before printing and redrawn after, so
  // printed lines scroll above them.
  void PrintLocked(const std::string& line) {
    if (live_) lines_.Clear();
    std::cout << wire::VisibleText(line, wire::Breaks::kKeep) << std::endl;
    if (live_) lines_.Redraw();
  }

  bool json_, live_;
  std::mutex mutex_;
  StationLines lines_;
  MessageHistory history_;
};

// The history lines before the station runs (package, record).
class StartLines : public LoaderUi {
 public:
  // Lines produced while the package loads go into the history with no slot name; progress is
  // ignored.
  explicit StartLines(StationOutput& out) : out_(out) {}
  void AddMessage(const std::string& text) override { out_.Line("", text); }
  void SetProgress(double) override {}

 private:
  StationOutput& out_;
};

// The slots as given, or why they cannot be: two names for one slot, two
// slots on one port (a port is one slot), a filter that cannot be read.
std::vector<SlotPort> NamedSlots(const StationOptions& o) {
  // Malformed --slot text, duplicate slots, or an unreadable pattern make these calls throw, and
  // Run reports that as a usage error. SlotPattern's result is discarded, so it is called only for
  // that check.
  std::vector<SlotPort> slots;
  for (const auto& text : o.slots) slots.push_back(ParseSlot(text));
  CheckDistinctSlots(slots);
  for (const auto& p : o.patterns) (void)SlotPattern(p);
  return slots;
}

// Patterns that match no port now: the operator learns why no slot appears.
void TellUnmatchedPatterns(const std::vector<std::string>& patterns, StationOutput& out) {
  for (const auto& notice : UnmatchedPatternNotices(patterns)) out.Notice(notice);
}

int Run(const StationOptions& o) {
  // Argument checks come before anything is loaded, so they fail with kExitUsage without touching
  // the package.
  if (o.patterns.empty() && o.slots.empty()) {
    std::cerr << "varo station: name the slots with --slots PATTERN or --slot NAME=PORT\n";
    return kExitUsage;
  }
  if (!o.serial.empty() && o.serial != "next") {
    std::cerr << "varo station: --serial takes \"next\", not \"" << o.serial << "\"\n";
    return kExitUsage;
  }
  std::vector<SlotPort> slots;
  try {
    slots = NamedSlots(o);
  } catch (const std::exception& e) {
    std::cerr << "varo station: " << e.what() << "\n";
    return kExitUsage;
  }
  InitBuiltinPackage();
  StationOutput out(o.json, !o.json && StderrIsTerminal());
  StartLines start(out);
  PackageRef pkg;
  if (const int code = LoadCommandPackage("station", o.package, pkg, [&](const std::string& l) { start.AddMessage(l); });
      code != 0)
    return code;
  // The station needs firmware and a bootloader speed; without either it exits with 1 before
  // building the station.
  if (pkg->HexBuf.empty() || pkg->PortSpeed == 0) {
    std::cerr << "varo station: no firmware to write (the package did not load, or has no bootloader speed)\n";
    return 1;
  }
  start.AddMessage("Package: " + SignatureText(pkg->Signature));

  StationSetup setup;
  setup.named = slots;
  setup.patterns = o.patterns;
  setup.serial.next = o.serial == "next";
  setup.serial.log_file = o.log;
  setup.serial.log_dir = o.logDir;
  setup.serial.create_log = o.createLog;
  setup.serial.renumber = o.renumber;
  setup.serial.info = o.info;
  setup.serial.log_wait = std::chrono::seconds(o.logWait);
  setup.record = o.record;
  // Loading lines go through start, and the record's problems go straight to the output.
  Station run(pkg, setup, start, {}, [&out](const std::string& s, const std::string& t) { out.RecordProblem(s, t); });
  // Found before any device is touched: a station that cannot number its
  // units would flash each one and then fail it.
  const StationStartCheck check = run.CheckStart();
  // An unanswering record server is only a notice; a log problem stops the station before any slot
  // starts.
  if (!check.server.empty()) out.Notice(std::string(kRecordPrefix) + "the record server does not answer: " + check.server);
  if (!check.log.empty()) {
    out.Notice("not started: " + check.log);
    if (o.json) std::cerr << "varo station: not started: " << check.log << "\n";
    return 1;
  }
  // The hooks are set after the start check and before Start, so every slot event reaches the
  // output.
  run.SetLineHook([&out](const std::string& s, const std::string& t) { out.Line(s, t); });
  run.SetEventHook([&out, &run](const SlotStatus& s, bool changed) { out.Status(run, s, changed); });

  // stop is guarded by stopMutex; the interrupt watcher sets it and wakes the loop below.
  std::mutex stopMutex;
  std::condition_variable stopAsked;
  bool stop = false;
  {
    // The watcher lives until after run.Stop(), so a Ctrl+C during the shutdown is still handled
    // by the same callback.
    const InterruptWatcher watcher([&] {
      std::lock_guard<std::mutex> lock(stopMutex);
      stop = true;
      stopAsked.notify_all();
    });
    run.Start();
    TellUnmatchedPatterns(o.patterns, out);
    {
      std::unique_lock<std::mutex> lock(stopMutex);
      // wait_for returns false when 30 seconds pass with stop still false. The notices are then
      // repeated with the lock released, so the watcher is never kept waiting by output.
      while (!stopAsked.wait_for(lock, kUnmatchedRetell, [&] { return stop; })) {
        lock.unlock();
        TellUnmatchedPatterns(o.patterns, out);
        lock.lock();
      }
    }
    // A second Ctrl+C while the slots end is the same request.
    run.Stop();
  }
  // Stopped while a device was being worked: that run did not end as planned.
  const int exitCode = run.StoppedDuringRun() ? 1 : 0;
  out.Totals(run.Totals(), exitCode, run.RecordBehind());
  return exitCode;
}

}  // namespace

// The options are kept alive by the runner's capture.
Command MakeStationCommand(CLI::App& app) {
  auto o = std::make_shared<StationOptions>();
  auto* sub = app.add_subcommand(
      "station", "station mode: every device plugged into a slot is detected, updated, numbered and recorded");
  sub->add_option("--package", o->package, "package file (default: the built-in one, else loader.frm)");
  // Each port matching one of these patterns becomes a slot.
  sub->add_option("--slots", o->patterns,
                                  "slots by pattern: a glob of port names (such as '/dev/serial/by-path/*usb-0:1.*'; "
                                  "COM* on Windows) or a USB filter vid=0403,pid=6001; each matching port is a slot");
  sub->add_option("--slot", o->slots, "a slot NAME=PORT (repeat for several)");
  // Run rejects any value but "next".
  sub->add_option("--serial", o->serial,
                  "\"next\": write the serial log's next number after each update (with a record server, the "
                  "server's), as varo serial --next does");
  auto* log = sub->add_option("--log", o->log, "serial log file");
  auto* dir = sub->add_option("--log-dir", o->logDir, "folder of the serial log file, named after the device");
  log->excludes(dir);
  sub->add_flag("--create-log", o->createLog, "create the serial log when it is missing");
  sub->add_flag("--renumber", o->renumber,
                "give a unit that already holds a serial number the next one too (without it the unit keeps its "
                "number and passes)");
  sub->add_option("--log-wait", o->logWait,
                  "seconds to wait for the serial log while another station holds it (the slots of one station take it in turn)")
      ->check(CLI::Range(0, 3600))
      ->capture_default_str();
  sub->add_option("--info", o->info, "info text of each serial log line");
  AddRecordOption(*sub, o->record);
  sub->add_flag("--json", o->json, "one JSON object per line and event (slot, state, port, ident, serial, outcome, "
                                   "error, time) instead of the terminal lines");
  sub->footer(
      "Runs until Ctrl+C: running updates end as Cancel ends them, then the shift's totals.\n"
      "Exit code: 0 when stopped with no device being updated or numbered, 1 otherwise, and 1 without starting "
      "when --serial next has no usable serial log (missing without --create-log, a folder, not writable); 64 for "
      "a usage error (no slots, a malformed --slot or filter, two slots of one name or on one port).");
  return {sub, [o] { return Run(*o); }};
}

}  // namespace varo::cli
