// varo update [--package FILE] --port PORT [--port PORT ...] | --port-filter
// FILTER [--trace FILE] [--json]: the
// window's update run without the window. History lines go to stdout as they
// come, a progress bar to a terminal on stderr; Ctrl+C is the Cancel button.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/loader_ui.h"
#include "app/message_history.h"
#include "app/update_run.h"
#include "bootloader/UnitHexTransl.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/console.h"
#include "cli/package_option.h"
#include "cli/port_options.h"
#include "cli/port_progress_lines.h"
#include "cli/record_option.h"
#include "package/builtin_package.h"
#include "package/package_loading.h"
#include "platform/utf8_path.h"
#include "serial/same_port.h"

namespace varo::cli {
namespace {

// The options CLI11 fills in when it parses `update`. An empty package means the built-in one.
// PortsFromFilter appends the matching ports to `ports`, so after Run starts `ports` is the full
// list in the order it was given.
struct UpdateOptions {
  std::string package;
  std::vector<std::string> ports;
  std::string port_filter;
  std::string trace;
  bool json = false;
  bool parallel = false;
  bool force = false;
  std::string record;
};

// History on stdout, progress on a terminal's stderr.
class ConsoleUi : public LoaderUi {
 public:
  // `json` keeps every history line off stdout. `bar` is true only when the caller found stderr to
  // be a terminal and JSON is off.
  ConsoleUi(bool json, bool bar) : json_(json), bar_(bar) {}

  // Each line is kept in `lines_` even under --json, for the closing document. The bar is erased
  // before the line is printed and drawn again after it, so a history line never lands on the
  // bar's row.
  void AddMessage(const std::string& text) override {
    const std::string& line = history_.Add(text);
    lines_.push_back(line);
    if (json_) return;
    ClearBar();
    std::cout << wire::VisibleText(line, wire::Breaks::kKeep) << std::endl;
    DrawBar();
  }

  // The value picks the display. A negative value hides the bar, anything above 1 shows the
  // waiting spinner, and 0..1 is the filled fraction.
  void SetProgress(double x) override {
    progress_ = x;
    DrawBar();
  }

  void Finish() { ClearBar(); }
  // With one line per port, the single bar gives way to them.
  void UsePortLines(PortProgressLines* lines) { port_lines_ = lines; }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // Per-port lines, when set, are redrawn instead of the single bar. For example, progress 0.37
  // gives lround(14.8) = 15 '#' and 25 spaces in the 40-wide bar, then " 37%". The spinner steps
  // one character per redraw through its four characters.
  void DrawBar() {
    if (!bar_) return;
    if (port_lines_ != nullptr) return port_lines_->Redraw();
    std::string s;
    if (progress_ < 0) {
      ClearBar();
      return;
    }
    if (progress_ > 1) {
      static const char spin[] = "|/-\\";
      s = std::string("[") + spin[tick_++ % 4] + "] Waiting for the bootloader - turn device power On|Off";
    } else {
      constexpr int kWidth = 40;
      const int filled = static_cast<int>(std::lround(progress_ * kWidth));
      s = "[" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] " +
          std::to_string(static_cast<int>(std::lround(progress_ * 100))) + "%";
    }
    // Carriage return plus erase-to-end-of-line rewrites the row in place, so a shorter text
    // leaves no remains of the longer one.
    std::cerr << "\r\033[K" << s << std::flush;
    shown_ = true;
  }
  // With per-port lines the clearing is theirs. Otherwise the row is erased only if this object
  // drew something on it, so plain output never gets stray escapes.
  void ClearBar() {
    if (bar_ && port_lines_ != nullptr) return port_lines_->Clear();
    if (!bar_ || !shown_) return;
    std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }

  bool json_, bar_;
  bool shown_ = false;
  double progress_ = -1;
  unsigned tick_ = 0;
  // Not owned. It is set only with --parallel on a terminal.
  PortProgressLines* port_lines_ = nullptr;
  MessageHistory history_;
  std::vector<std::string> lines_;  // oldest first, for --json
};

// The device's own closing report; null when it sent none.
nlohmann::json ReportJson(const std::string& report) {
  // An empty report string is taken as no report and maps to null.
  return report.empty() ? nlohmann::json(nullptr) : nlohmann::json(report);
}

// One port's object: the same keys one by one as at once, for every port given.
nlohmann::json PortJson(const PortOutcome& out) {
  // A port that never started is not counted as failed. Its error is still printed if one was set,
  // otherwise it is null.
  const bool failed = !out.ok && out.result != PortResult::kNotStarted;
  return {{"port", out.port},
          {"ok", out.ok},
          {"outcome", PortResultText(out.result)},
          {"error", failed || !out.error.empty() ? nlohmann::json(out.error) : nlohmann::json(nullptr)},
          {"report", ReportJson(out.report)},
          {"blocks", out.blocks},
          {"resends", out.resends},
          {"seconds", out.seconds},
          {"device_ident", out.device.ident.empty() ? nlohmann::json(nullptr) : nlohmann::json(out.device.ident)},
          {"device_serial", out.device.serial ? nlohmann::json(*out.device.serial) : nlohmann::json(nullptr)}};
}

// The ports as given, each with its outcome; a name the run did not take (the
// second name of one device, or every port of a run that did not start) is
// "not started", with the reason as its error.
nlohmann::json PortsJson(const std::vector<std::string>& given, const std::vector<PortOutcome>& outcomes,
                         const std::string& reason) {
  // Each given name takes the first unused outcome with exactly that port name. If a name is given
  // twice, the second one finds no unused outcome and is reported as missing. Outcomes that no
  // given name took are appended after, in run order.
  nlohmann::json ports = nlohmann::json::array();
  std::vector<bool> used(outcomes.size(), false);
  const auto take = [&](const std::string& name) -> const PortOutcome* {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      if (used[i] || outcomes[i].port != name) continue;
      used[i] = true;
      return &outcomes[i];
    }
    return nullptr;
  };
  for (const auto& name : given) {
    if (const PortOutcome* out = take(name)) {
      ports.push_back(PortJson(*out));
      continue;
    }
    PortOutcome missing;
    missing.port = name;
    missing.error = reason;
    // The default reason is replaced when any outcome's port is the same device under another
    // name, as SamePort judges it.
    for (const auto& out : outcomes) {
      if (serial::SamePort(out.port, name)) {
        missing.error = "the same port as " + out.port + ": updated once";
        break;
      }
    }
    ports.push_back(PortJson(missing));
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (!used[i]) ports.push_back(PortJson(outcomes[i]));
  }
  return ports;
}

// With --json, a run that ends before any port is opened still answers in JSON.
int FailBeforePorts(const UpdateOptions& o, int exitCode, const std::string& why) {
  // Without --json only the code comes back. With it, the empty outcome list makes every given
  // port "not started" with `why` as its error, and the history is empty because no run happened.
  if (!o.json) return exitCode;
  const nlohmann::json j = {{"exit_code", exitCode},
                            {"error", why},
                            {"package", o.package.empty() ? nlohmann::json("builtin") : nlohmann::json(o.package)},
                            {"last_port", ""},
                            {"ports", PortsJson(o.ports, {}, why)},
                            {"history", nlohmann::json::array()},
                            {"verdict", exitCode == kExitNoMatchingPort ? "no port matches" : "failed"}};
  std::cout << JsonText(j) << std::endl;
  return exitCode;
}

int Run(UpdateOptions o) {
  // At least one port source is needed. Only the empty case is checked here; CLI11 keeps the two
  // options exclusive.
  if (o.ports.empty() && o.port_filter.empty()) {
    std::cerr << "varo update: name the ports with --port or --port-filter\n";
    return kExitUsage;
  }
  std::string why;
  // Empty names are refused before the filter adds its matches, so only names the user typed are
  // checked.
  if (const int code = RefuseEmptyPortNames("update", o.ports, &why); code != 0) return FailBeforePorts(o, code, why);
  if (!o.port_filter.empty()) {
    if (const int code = PortsFromFilter("update", o.port_filter, o.ports, &why); code != 0)
      return FailBeforePorts(o, code, why);
  }
  InitBuiltinPackage();
  // The bar needs stderr to be a terminal, and JSON output turns it off entirely.
  const bool bar = !o.json && StderrIsTerminal();
  ConsoleUi ui(o.json, bar);

  UpdateRunState state;
  // The package path is stored absolute so a later change of working directory does not alter it.
  if (!o.package.empty()) state.parFileName = Utf8FromPath(std::filesystem::absolute(PathFromUtf8(o.package)));
  // The start-up load, as the window does it: the enabling rule looks at it.
  if (const int code = LoadCommandPackage(
          "update", o.package, state.Package, [&](const std::string& line) { ui.AddMessage(line); }, &why);
      code != 0)
    return FailBeforePorts(o, code, why);
  if (const int code = StartTrace("update", o.trace, &why); code != 0) return FailBeforePorts(o, code, why);
  // Kept alive until Run returns, so the trace covers the whole run and the JSON output.
  const TraceScope trace_scope;

  bootloader::BootloaderSession& session = bootloader::ProgramSession();
  // The loader's hooks report into `ui` until they are disconnected below, before `ui.Finish()`
  // erases the bar.
  ConnectLoaderHooks(session, &ui);
  UpdateRun run(ui, state, session);
  // The recorder is dereferenced unconditionally in the --json branch.
  const auto recorder = OpenRecorder(o.record, ui);
  run.SetRecorder(recorder.get());
  // Accepts every device whatever identification it answers with.
  if (o.force) run.SetForeignDeviceOverride([](const std::string&, const std::string&) { return true; });
  PortProgressLines portLines;
  // With --parallel on a terminal, one line per port replaces the single bar, and the run's state
  // hook feeds them.
  if (o.parallel) {
    run.SetParallel(true);
    if (bar) {
      ui.UsePortLines(&portLines);
      run.SetPortStatesHook([&portLines](const std::vector<PortState>& ports) { portLines.Update(ports); });
    }
  }

  std::vector<PortRow> rows;
  // Every port is a row that is switched on, in the order given.
  for (const auto& p : o.ports) rows.push_back({p, true});

  std::string not_started;
  {
    // While this scope lasts, an interrupt calls ActionStopExecute from the watcher's thread, as
    // the Cancel button would. Leaving the scope gives the previous signal handling back before
    // the final output.
    const InterruptWatcher watcher([&run] { run.ActionStopExecute(); });
    // The reason is taken before the run, so it reflects the rows as they were handed in.
    not_started = run.NotStartedReason(rows);
    // A false result forces exit code 1. Otherwise the exit code stays as the run left it.
    if (!run.ExecuteSend(rows)) {
      state.ExitCode = 1;
      if (!not_started.empty()) ui.AddMessage(not_started);
    }
  }
  ConnectLoaderHooks(session, nullptr);
  ui.Finish();

  if (o.json) {
    // Ports the run did not take get the pre-run reason, or the plain "not started" when there was
    // none.
    const nlohmann::json ports = PortsJson(o.ports, run.Outcomes(), not_started.empty() ? "not started" : not_started);
    nlohmann::json j = {{"exit_code", state.ExitCode},
                              {"package", state.Package->FromBuiltin ? "builtin" : state.Package->SourceFileName},
                              {"last_port", state.LastSendPort},
                              {"ports", ports},
                              {"history", ui.Lines()}};
    nlohmann::json problems = nlohmann::json::array();
    for (const auto& line : recorder->Problems()) problems.push_back(line);
    j["record"] = {{"file", recorder->Record() != nullptr ? recorder->Record()->LocalFile() : std::string()},
                   {"problems", problems},
                   {"behind", recorder->Record() != nullptr ? recorder->Record()->Behind() : 0}};
    // Only exit code 0 reads as success. Any other code, including one the run set itself, is
    // "failed".
    j["verdict"] = state.ExitCode == 0 ? "every port updated" : "failed";
    std::cout << JsonText(j) << std::endl;
  }
  return state.ExitCode;
}

}  // namespace

// The options live in a shared_ptr that the run lambda captures, so the bound fields outlive this
// function until parsing and running are done.
Command MakeUpdateCommand(CLI::App& app) {
  auto o = std::make_shared<UpdateOptions>();
  auto* sub = app.add_subcommand("update", "write the firmware package onto the devices at the given ports");
  sub->add_option("--package", o->package, "package file (default: the built-in one, else loader.frm)");
  auto* port = sub->add_option("--port", o->ports,
                               "serial port to update (repeat for several, updated in order; a link such as a "
                               "by-id name is followed, the history shows the name given; names of one device "
                               "count once)");
  AddPortFilterOption(*sub, o->port_filter);
  // --port and --port-filter are mutually exclusive. Giving both is a CLI11 usage error.
  sub->get_option("--port-filter")->excludes(port);
  AddTraceOption(*sub, o->trace);
  AddRecordOption(*sub, o->record);
  sub->add_flag("--json", o->json, "print the outcome as JSON at the end instead of the history lines");
  sub->add_flag("--parallel", o->parallel,
                "update every port at once, each with its own session; the verdict is that of the run one by one");
  sub->add_flag("--force", o->force,
                "flash a device that answers with another identification than the package's (refused otherwise)");
  sub->footer(
      "Exit code: 0 only when every device reported \"update success.\", 1 otherwise, 2 when --port-filter matches\n"
      "no port, 64 for a usage error.");
  return {sub, [o] { return Run(*o); }};
}

}  // namespace varo::cli
