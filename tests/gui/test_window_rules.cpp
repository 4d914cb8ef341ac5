// The window's rules without the window: which actions each state enables,
// and which runs the start-up options ask for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/startup_script.h"
#include "gui/window_action_rules.h"

namespace varo::gui {
namespace {

// Baseline facts for an idle window with a package, a port and an info text; every case below
// copies it and changes only what its state needs.
WindowFacts Idle() {
  WindowFacts f;
  f.controls = ControlsFor(WindowMode::Idle);
  f.package_loaded = true;
  f.port_chosen = true;
  f.has_info = true;
  return f;
}

TEST(WindowActionRules, EachStateEnablesItsActions) {
  struct Case {
    const char* name;
    WindowFacts facts;
    ActionStates expected;
  };
  // Each of these lacks one fact: without a package or a port only send goes off, and without an
  // info text only show_info goes off.
  WindowFacts noPackage = Idle(), noPort = Idle(), noInfo = Idle();
  noPackage.package_loaded = false;
  noPort.port_chosen = false;
  noInfo.has_info = false;
  WindowFacts updating = Idle();
  updating.controls = ControlsFor(WindowMode::Updating);
  // Copies buttons_active from the updating controls so that the facts and the controls agree.
  updating.buttons_active = updating.controls.buttons_active;
  updating.updating = true;
  WindowFacts searching = Idle();
  searching.controls = ControlsFor(WindowMode::Searching);
  searching.detecting = true;
  // A cancelled detection is idle at once; its thread still ends its probe.
  WindowFacts probeEnding = Idle();
  // The controls stay idle and only detecting is set, which in the expected table turns off send,
  // detect and station while stop stays on.
  probeEnding.detecting = true;
  WindowFacts numbering = Idle();
  numbering.numbering = true;

  // The designated initializers name every flag, so each case's full table can be read at a
  // glance; in the idle state stop_detect is the only flag off.
  const ActionStates idleStates{.send = true, .stop = true, .detect = true, .stop_detect = false, .send_all = true,
                                .search = true, .reload = true, .open_file = true, .show_info = true,
                                .serial = true, .station = true};
  ActionStates noSend = idleStates, noInfoStates = idleStates;
  noSend.send = false;
  noInfoStates.show_info = false;
  const Case cases[] = {
      {"idle", Idle(), idleStates},
      {"idle without a package", noPackage, noSend},
      {"idle without a port", noPort, noSend},
      {"idle without an info text", noInfo, noInfoStates},
      {"updating", updating,
       {.send = false, .stop = true, .detect = false, .stop_detect = false, .send_all = false, .search = false,
        .reload = false, .open_file = false, .show_info = false, .serial = false, .station = false}},
      {"searching", searching,
       {.send = false, .stop = false, .detect = false, .stop_detect = true, .send_all = false, .search = true,
        .reload = true, .open_file = true, .show_info = true, .serial = true, .station = false}},
      {"a cancelled probe still ending", probeEnding,
       {.send = false, .stop = true, .detect = false, .stop_detect = false, .send_all = true, .search = true,
        .reload = true, .open_file = true, .show_info = true, .serial = true, .station = false}},
      {"numbering", numbering,
       {.send = false, .stop = true, .detect = false, .stop_detect = false, .send_all = true, .search = false,
        .reload = false, .open_file = false, .show_info = true, .serial = false, .station = false}},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ActionStates a = ActionRules(c.facts);
    // Fields are compared one by one so that a failure names the action that differs.
    EXPECT_EQ(a.send, c.expected.send);
    EXPECT_EQ(a.stop, c.expected.stop);
    EXPECT_EQ(a.detect, c.expected.detect);
    EXPECT_EQ(a.stop_detect, c.expected.stop_detect);
    EXPECT_EQ(a.send_all, c.expected.send_all);
    EXPECT_EQ(a.search, c.expected.search);
    EXPECT_EQ(a.reload, c.expected.reload);
    EXPECT_EQ(a.open_file, c.expected.open_file);
    EXPECT_EQ(a.show_info, c.expected.show_info);
    EXPECT_EQ(a.serial, c.expected.serial);
    EXPECT_EQ(a.station, c.expected.station) << "Station mode...";
  }
}

// The window as the script sees it: each step logged, updates ending as told.
class ScriptedWindow : public StartupHost {
 public:
  // Exit codes are used in order, one per started update; with updateStarts false, every
  // StartUpdate refuses.
  explicit ScriptedWindow(std::vector<int> updateExitCodes, bool updateStarts = true)
      : exits_(std::move(updateExitCodes)), starts_(updateStarts) {}
  bool StartUpdate() override {
    if (!starts_) {
      steps.push_back("update refused");
      return false;
    }
    steps.push_back("update");
    // Once the list is used up, an update ends with 1; for exits {1, 0} the first update ends with
    // 1 and the second with 0.
    exit_code = exits_.empty() ? 1 : exits_.front();
    if (!exits_.empty()) exits_.erase(exits_.begin());
    return true;
  }
  void StartDetection() override { steps.push_back("detect"); }
  void OpenStation() override { steps.push_back("station"); }
  // Gives the reason only while updates are refused; otherwise it returns empty.
  std::string UpdateNotStartedReason() override { return starts_ ? "" : reason; }
  int ExitCode() const override { return exit_code; }
  void SetExitCode(int code) override { exit_code = code; }
  // History lines are logged with a prefix so they can be told apart from steps in the same list.
  void HistoryLine(const std::string& line) override { steps.push_back("line: " + line); }
  void RequestTerminate() override { steps.push_back("terminate"); }

  std::vector<std::string> steps;
  // Starts at 1, so a script that runs nothing leaves 1, as the first case expects.
  int exit_code = 1;
  std::string reason;

 private:
  std::vector<int> exits_;
  bool starts_;
};

TEST(StartupScript, TheOptionsAskForTheirRunsInOrder) {
  struct Case {
    const char* name;
    CommandLineParams params;
    std::vector<int> exits;  // each update's exit code, in turn
    bool updateStarts;
    std::string reason;
    std::vector<std::string> steps;
    int exitCode;
  };
  // Builds parameters from five flags, in the order last port, start, search, station, close.
  auto params = [](bool lastPort, bool start, bool search, bool station, bool close) {
    CommandLineParams p;
    p.parUseLastPort = lastPort;
    p.parAutoStart = start;
    p.parSearch = search;
    p.parStation = station;
    p.parClose = close;
    return p;
  };
  // For example, in /LASTPORT /START that fails, the first update ends with 1, detection follows,
  // and a second update ends with 0, which becomes the final exit code.
  const Case cases[] = {
      {"nothing asked", params(false, false, false, false, false), {}, true, "", {}, 1},
      {"/START", params(false, true, false, false, false), {0}, true, "", {"update"}, 0},
      {"/LASTPORT /START that succeeds: no search, no second update", params(true, true, true, false, false), {0},
       true, "", {"update"}, 0},
      {"/LASTPORT /START that fails: search, then the update again", params(true, true, true, false, false), {1, 0},
       true, "", {"update", "detect", "update"}, 0},
      {"/SEARCH /START", params(false, true, true, false, false), {0}, true, "", {"detect", "update"}, 0},
      {"/START that cannot start says why and fails", params(false, true, false, false, false), {}, false,
       "Update not started: no port selected or named",
       {"update refused", "line: Update not started: no port selected or named"}, 1},
      {"/START that cannot start, no reason known", params(false, true, false, false, false), {}, false, "",
       {"update refused", "line: Update not started"}, 1},
      {"/STATION after the update, then /CLOSE", params(false, true, false, true, true), {1}, true, "",
       {"update", "station", "terminate"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each case, so no steps or codes carry over from earlier cases.
    ScriptedWindow w(c.exits, c.updateStarts);
    w.reason = c.reason;
    // A successful run before the refused one must not count for it.
    if (!c.updateStarts) w.exit_code = 0;
    RunStartupScript(c.params, w);
    EXPECT_EQ(w.steps, c.steps);
    // In the refused cases the code starts at 0 and is expected to end at 1, so the script itself
    // must set the failure.
    EXPECT_EQ(w.exit_code, c.exitCode);
  }
}

}  // namespace
}  // namespace varo::gui
