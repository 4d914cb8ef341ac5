// varo detect [--package FILE] [--port PORT ... | --port-filter FILTER]
// [--trace FILE] [--json]: the window's detection run without the window, over
// the system's ports, the named ones or those a USB filter picks.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/detection_run.h"
#include "app/port_list.h"
#include "app/message_history.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/console_lines.h"
#include "cli/package_option.h"
#include "cli/port_options.h"
#include "package/builtin_package.h"
#include "package/package_loading.h"
#include "serial/same_port.h"

namespace varo::cli {
namespace {

// Filled in by the parser from the subcommand's options; Run takes a copy of these.
struct DetectOptions {
  std::string package;
  std::vector<std::string> ports;
  std::string port_filter;
  std::string trace;
  bool json = false;
  bool parallel = false;
};

// ident stays null unless the port answered, so an unprobed port shows null rather than an empty
// ident.
nlohmann::json FindingJson(const PortFinding& f) {
  nlohmann::json j = {{"port", f.port}, {"active", f.active}, {"open_error", f.open_error},
                      {"bootloader", f.bootloader}};
  j["ident"] = f.answered ? nlohmann::json(f.ident) : nlohmann::json(nullptr);
  // 65535 is the device's "no serial number set".
  j["serial"] = f.serial && *f.serial != 65535 ? nlohmann::json(*f.serial) : nlohmann::json(nullptr);
  return j;
}

// With --json, a run that ends before any port is opened still answers in
// JSON: every port given, none probed.
int FailBeforePorts(const DetectOptions& o, int exitCode, const std::string& why) {
  // Without --json the code goes back unchanged and nothing is printed here.
  if (!o.json) return exitCode;
  nlohmann::json ports = nlohmann::json::array();
  for (const auto& p : o.ports) {
    PortFinding f;
    f.port = p;
    nlohmann::json j = FindingJson(f);
    j["probed"] = false;
    ports.push_back(j);
  }
  // "builtin" is reported whenever no --package was given, even though the package was never
  // loaded.
  const nlohmann::json j = {{"exit_code", exitCode},
                            {"error", why},
                            {"found", false},
                            {"active_ports", nlohmann::json::array()},
                            {"package", o.package.empty() ? nlohmann::json("builtin") : nlohmann::json(o.package)},
                            {"ports", ports},
                            {"history", nlohmann::json::array()}};
  std::cout << JsonText(j) << std::endl;
  return exitCode;
}

int Run(DetectOptions o) {
  std::string why;
  // Empty names are refused first. --port and --port-filter exclude each other, so o.ports is
  // empty before the filter fills it with the ports it picks.
  if (const int code = RefuseEmptyPortNames("detect", o.ports, &why); code != 0) return FailBeforePorts(o, code, why);
  if (!o.port_filter.empty()) {
    if (const int code = PortsFromFilter("detect", o.port_filter, o.ports, &why); code != 0)
      return FailBeforePorts(o, code, why);
  }
  // The built-in package is set up before loading, so LoadCommandPackage can fall back to it when
  // no file is named.
  InitBuiltinPackage();
  // The status line is drawn only in line mode and only when stderr is a terminal.
  ConsoleLines ui(o.json, !o.json && StderrIsTerminal());

  PackageRef pkg;
  // Messages from package loading go into the same history that the JSON output lists.
  if (const int code = LoadCommandPackage(
          "detect", o.package, pkg, [&](const std::string& line) { ui.AddMessage(line); }, &why);
      code != 0)
    return FailBeforePorts(o, code, why);
  if (const int code = StartTrace("detect", o.trace, &why); code != 0) return FailBeforePorts(o, code, why);
  // Kept alive until Run returns, so it spans detection and output alike.
  const TraceScope trace_scope;

  PortEnumerator enumerate = SystemPortEnumerator();
  // Two names of one device are one port: probed once, under the first name.
  if (!o.ports.empty()) enumerate = [ports = serial::DistinctPorts(o.ports)] { return ports; };
  PortList list(enumerate);
  list.ActionRefreshComExecute();

  // Starts at 1; DetectionRun writes the final code through this reference.
  int exitCode = 1;
  DetectionRun run(ui, list, exitCode);
  run.SetParallel(o.parallel);
  const DetectionSettings settings = DetectionSettingsOf(*pkg);
  {
    // The watcher lives only in this block, so a Ctrl+C requests a stop only while detection runs.
    InterruptWatcher watcher([&run] { run.RequestStop(); });
    run.DoDetection(settings);
  }
  ui.ClearStatus();

  if (o.json) {
    nlohmann::json ports = nlohmann::json::array();
    nlohmann::json active = nlohmann::json::array();
    for (const auto& f : run.Findings()) {
      nlohmann::json one = FindingJson(f);
      one["probed"] = true;
      ports.push_back(one);
      if (f.active) active.push_back(f.port);
    }
    // A port a Ctrl+C kept from its probe, or the second name of one device.
    for (const auto& name : o.ports) {
      bool listed = false;
      // A name with no finding is reported as not probed. Example: with --port A --port B, where
      // both names lead to one device, only A is probed and B is listed with probed false.
      for (const auto& f : run.Findings()) listed = listed || f.port == name;
      if (listed) continue;
      PortFinding f;
      f.port = name;
      nlohmann::json one = FindingJson(f);
      one["probed"] = false;
      ports.push_back(one);
    }
    const nlohmann::json j = {{"exit_code", exitCode},
                              {"found", !active.empty()},
                              {"active_ports", active},
                              {"package", pkg->FromBuiltin ? "builtin" : pkg->SourceFileName},
                              {"ports", ports},
                              {"history", ui.Lines()}};
    std::cout << JsonText(j) << std::endl;
    return exitCode;
  }
  // Line mode: each row is marked "* " when selected, with control characters blanked so device
  // text cannot disturb the terminal.
  if (list.RowCount() == 0) ui.Print("no serial ports");
  for (int row = 0; row < list.RowCount(); ++row) {
    ui.Print(std::string(list.Selected(row) ? "* " : "  ") + BlankControls(list.RowText(row)));
  }
  return exitCode;
}

}  // namespace

Command MakeDetectCommand(CLI::App& app) {
  // The options live in a shared_ptr because the parser writes into them and the returned callback
  // reads them after this function has returned.
  auto o = std::make_shared<DetectOptions>();
  DetectOptions& options = *o;
  auto* sub = app.add_subcommand("detect", "find the devices (or a waiting bootloader) on the serial ports");
  sub->add_option("--package", options.package, "package file (default: the built-in one, else loader.frm)");
  auto* port = sub->add_option("--port", options.ports,
                               "probe this port instead of the system's ports (repeat for several; a link such as "
                               "a by-id name is followed; names of one device count once)");
  AddPortFilterOption(*sub, options.port_filter);
  // The parser rejects giving both --port and --port-filter.
  sub->get_option("--port-filter")->excludes(port);
  AddTraceOption(*sub, options.trace);
  sub->add_flag("--json", options.json, "print the outcome as JSON at the end instead of lines");
  sub->add_flag("--parallel", options.parallel,
                "probe every port at once (16 at a time); the outcome is the same as one by one");
  sub->footer("Exit code: 0 when a device answered, 2 when nothing was found.");
  return {sub, [o] { return Run(*o); }};
}

}  // namespace varo::cli
