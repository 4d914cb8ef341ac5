// varo serial: the serial-number run without the window. The dialog is
// answered from the options and its texts printed; boxes become lines.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/message_box.h"
#include "app/serial_dialog.h"
#include "app/serial_run.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/package_option.h"
#include "cli/console_lines.h"
#include "cli/port_options.h"
#include "cli/record_option.h"
#include "device/UnitDieselTerminalCOM.h"
#include "package/ansi_text.h"
#include "package/builtin_package.h"
#include "package/package_loading.h"
#include "serialno/serial_log.h"

namespace varo::cli {
namespace {

// Lowest number --set accepts, checked by CLI::Range in MakeSerialCommand.
constexpr int kLowestSerial = 1;
// Highest number --set accepts; one below 65535, which the dialog code reads as "no serial".
constexpr int kHighestSerial = 65534;

// Filled by the options bound in MakeSerialCommand, then read once by Run. mode defaults to 2,
// which the --mode help calls "Set Serial...". logWait starts from the log's lock patience, in
// whole seconds.
struct SerialOptions {
  std::string package;
  std::string port;
  std::string trace;
  std::optional<int> set;
  bool next = false;
  std::string hex;
  std::optional<std::string> info;
  std::string log;
  std::string logDir;
  int mode = 2;
  bool createLog = false;
  bool allowDuplicate = false;
  int logWait = static_cast<int>(serialno::kSerialLogLockPatience.count());
  bool json = false;
  bool debug = false;
  std::string record;
};

// Each line break ("\r", "\n", or a "\r\n" pair counted once) becomes "\n" plus four spaces, so
// one box prints as one entry with its later lines indented. For example, "a\r\nb" becomes "a\n
// b".
std::string Oneline(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\n    ";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Boxes as lines. A script never says Yes to a question it was not asked
// beforehand: --create-log and --allow-duplicate say it through the run.
class PrintedBoxes : public MessageBoxes {
 public:
  explicit PrintedBoxes(ConsoleLines& out) : out_(out) {}
  // Any box with buttons other than OK is answered No, and " -> No" is added to the printed line.
  // An OK-only box is answered Ok. Either way the caption and the text, not yet split into lines,
  // are kept for the --debug JSON.
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons buttons) override {
    BoxAnswer answer = BoxAnswer::kOk;
    std::string shown = "[" + caption + "] " + Oneline(text);
    if (buttons != BoxButtons::kOk) {
      answer = BoxAnswer::kNo;
      shown += " -> No";
    }
    out_.Print(shown);
    boxes.push_back({{"caption", caption}, {"text", text}});
    return answer;
  }
  // Every box shown during the run, in order. It appears only in the "debug" part of the JSON
  // output.
  nlohmann::json boxes = nlohmann::json::array();

 private:
  ConsoleLines& out_;
};

// Raw names of the write state, for the JSON "write" field. The return after the switch covers a
// value outside the enum.
const char* WriteName(SerialWrite w) {
  switch (w) {
    case SerialWrite::kNone: return "none";
    case SerialWrite::kChanged: return "changed";
    case SerialWrite::kNotChanged: return "not changed";
    case SerialWrite::kUnconfirmed: return "unconfirmed";
  }
  return "none";
}

// What became of the number, in the record's words; "not written" when the
// run stopped before the device was written.
std::string OutcomeName(const SerialOutcome& out) {
  switch (out.write) {
    case SerialWrite::kNone: return "not written";
    case SerialWrite::kChanged: return "changed";
    case SerialWrite::kNotChanged: return "not changed";
    case SerialWrite::kUnconfirmed: return "acknowledged but unconfirmed";
  }
  return "not written";
}

// The dialog: shows what the window's dialog shows, then "presses" Write
// with the options' values, as a person at the window could.
AnsweredSerialDialog::Answer AnswerOf(const SerialOptions& o) { return {o.set, o.info, o.hex}; }

// Prints the dialog's fields. With no terminal, or one not initialized, only the "no connection"
// line and the proposed number follow. Otherwise registers 0 (ident) and 2 (serial) are read in
// one call, and the call's result is ignored. A value that could not be read prints as "<>", and
// 65535 prints as "no serial".
void PrintDialog(ConsoleLines& out, const AnsweredSerialDialog::Shown& d) {
  out.Print("serial-DB: " + (d.file.empty() ? std::string("<none>") : d.file));
  out.Print("max serial: " + d.maxSer);
  out.Print("last serial: " + d.lastSer);
  if (d.term == nullptr || !d.term->TerminalInitialized()) {
    out.Print("Device (no connection )");
    out.Print("new serial: " + std::to_string(d.serial));
    return;
  }
  device::TRegistersAdresSet both;
  both.set(0);
  both.set(2);
  (void)d.term->ReadRegisters(both, false);
  const std::string ident = d.term->Registers(0).AsText();
  const auto serial = d.term->Registers(2).AsInt64();
  out.Print("Device (connection active)");
  out.Print("ident: " + (ident.empty() ? std::string("<>") : BlankControls(AnsiToUtf8(ident))));
  out.Print("serial: " + (!serial ? std::string("<>") : *serial == 65535 ? std::string("no serial")
                                                                           : std::to_string(*serial)));
  out.Print("new serial: " + std::to_string(d.serial));
}

// With --json, a run that ends before the port is opened still answers in JSON.
int FailBeforePort(const SerialOptions& o, int exitCode, const std::string& why) {
  if (!o.json) return exitCode;
  const nlohmann::json j = {{"exit_code", exitCode}, {"port", o.port},        {"error", why},
                            {"device_ident", nullptr}, {"serial_before", nullptr}, {"serial_after", nullptr},
                            {"outcome", "not written"}, {"changed", false},      {"logged", false},
                            {"history", nlohmann::json::array()}};
  std::cout << JsonText(j) << std::endl;
  return exitCode;
}

// The order matters: the port name is checked first, then the built-in package is registered
// before LoadCommandPackage, then tracing starts. Any failure up to here exits through
// FailBeforePort, so --json still gets an answer. trace_scope lasts until Run returns.
int Run(const SerialOptions& o) {
  std::string why;
  if (const int code = RefuseEmptyPortNames("serial", {o.port}, &why); code != 0) return FailBeforePort(o, code, why);
  InitBuiltinPackage();
  ConsoleLines ui(o.json, false);
  PackageRef pkg;
  if (const int code = LoadCommandPackage(
          "serial", o.package, pkg, [&](const std::string& line) { ui.AddMessage(line); }, &why);
      code != 0)
    return FailBeforePort(o, code, why);
  if (const int code = StartTrace("serial", o.trace, &why); code != 0) return FailBeforePort(o, code, why);
  const TraceScope trace_scope;

  PrintedBoxes boxes(ui);
  // The dialog is answered with --set, --info and --hex, and each time it is shown its contents
  // are printed through PrintDialog.
  AnsweredSerialDialog dialog(AnswerOf(o), [&](const AnsweredSerialDialog::Shown& d) { PrintDialog(ui, d); });
  SerialRun run(ui, boxes, dialog);
  // The log lock is held across the run only with --next.
  run.SetHoldLogLock(o.next);
  run.SetLogLockPatience(std::chrono::seconds(o.logWait));
  run.SetCreateMissingLog(o.createLog);
  run.SetMissingLogAdvice(
      "Create it with --create-log, or name another log with --log FILE or its folder with --log-dir DIR");
  // Without --allow-duplicate, a number the log already holds is refused.
  run.SetDuplicatePolicy(o.allowDuplicate ? DuplicatePolicy::kAllow : DuplicatePolicy::kRefuse);
  // Nobody sees the dialog here: a silent device ends the run.
  run.SetStopWhenDeviceSilent(true);
  run.SetNumberedUnitAdvice(
      "To overwrite it, clear the unit's number with its maker's service tool (or write the bytes it takes with "
      "--hex), then run varo serial again; a unit that accepts overwrites takes --set N");
  // The recorder is a local owned here; run only gets its raw pointer, which is used during
  // SetSerial.
  const auto recorder = OpenRecorder(o.record, ui);
  recorder->SetPackage(pkg);
  run.SetRecorder(recorder.get());
  SerialRunState state;
  // --set and --hex count as a hand-typed serial; --next does not.
  state.HandTypedSerial = o.set.has_value() || !o.hex.empty();
  state.PortName = o.port;
  TakePackageFields(state, *pkg);
  // Assigned after TakePackageFields, so the log file and folder always come from --log and
  // --log-dir, even when these are empty.
  state.parSerialFile = o.log;
  state.parSerialPath = o.logDir;
  const SerialOutcome out = run.SetSerial(o.mode, state);
  // An invalid handler fails the run although the number is logged: the
  // unit would take any number written over it.
  const int exitCode = out.changed && out.logged && !out.handler_failed ? 0 : 1;
  const std::string error = SerialRunError(out);
  // Only the port-not-open stop prints its error as a line here; the JSON "error" field carries
  // the error of any stop.
  if (out.stop == SerialStop::kPortNotOpen) ui.Print("Error: " + error);

  if (o.json) {
    // A negative count means "unknown" and becomes null. For example, max = -1 gives "max": null,
    // and 42 stays 42.
    const auto num = [](int n) { return n < 0 ? nlohmann::json(nullptr) : nlohmann::json(n); };
    // The run's facts; the dialog's and the boxes' internals only under "debug".
    nlohmann::json j = {{"exit_code", exitCode},
                        {"port", o.port},
                        {"error", error.empty() ? nlohmann::json(nullptr) : nlohmann::json(error)},
                        {"device_ident", out.device_ident.empty() ? nlohmann::json(nullptr)
                                                                  : nlohmann::json(out.device_ident)},
                        {"serial_before", out.serial_before ? nlohmann::json(*out.serial_before) : nlohmann::json(nullptr)},
                        {"serial_after", out.changed ? num(out.serial) : nlohmann::json(nullptr)},
                        {"outcome", OutcomeName(out)},
                        {"file", out.file},
                        {"max", num(out.max)},
                        {"last", num(out.last)},
                        {"proposed", out.proposed},
                        {"serial", num(out.serial)},
                        {"changed", out.changed},
                        {"write", WriteName(out.write)},
                        {"duplicate", out.duplicate},
                        {"logged", out.logged},
                        {"line", out.logged ? nlohmann::json(out.log_line) : nlohmann::json(nullptr)},
                        {"history", ui.Lines()}};
    // These error keys are added only when they hold text; "proposal_from_server" is always added.
    if (!out.log_error.empty()) j["log_error"] = out.log_error;
    if (!out.refused.empty()) j["refused"] = out.refused;
    if (!out.allocation_error.empty()) j["allocation_error"] = out.allocation_error;
    j["proposal_from_server"] = out.proposal_from_server;
    // The parsed bytes are included only when --hex text was given.
    if (!out.hex_text.empty()) j["hex_bytes"] = out.hex_bytes;
    // --debug only has an effect together with --json.
    if (o.debug)
      j["debug"] = {{"boxes", boxes.boxes},
                    {"dialog_accepted", out.dialog_accepted},
                    {"handler_failed", out.handler_failed}};
    std::cout << JsonText(j) << std::endl;
  }
  return exitCode;
}

}  // namespace

// The options live in a shared_ptr that the returned runner captures, so the fields CLI11 writes
// into stay valid until Run reads them.
Command MakeSerialCommand(CLI::App& app) {
  auto o = std::make_shared<SerialOptions>();
  SerialOptions& options = *o;
  auto* sub = app.add_subcommand("serial", "write a serial number into the device at a port and log it");
  sub->add_option("--package", options.package, "package file (default: the built-in one, else loader.frm)");
  sub->add_option("--port", options.port, "serial port of the device (a link such as a by-id name is followed)")
      ->required();
  AddTraceOption(*sub, options.trace);
  AddRecordOption(*sub, options.record);
  // 65535 is the device's "no serial number"; the dialog starts at 1; the
  // log counts 0..65534. A number outside what all three take is refused as typed.
  auto* set = sub->add_option("--set", options.set, "write this serial number (1 to 65534)")
                  ->check(CLI::Range(kLowestSerial, kHighestSerial));
  auto* next = sub->add_flag("--next", options.next, "write the number the log proposes (its last + 1; with a record server, the server's next number for the log)");
  auto* hex = sub->add_option("--hex", options.hex, "write these bytes (hex pairs) into register 0 instead");
  // Together with the callback below, exactly one of --set, --next and --hex must be given.
  set->excludes(next)->excludes(hex);
  next->excludes(hex);
  sub->add_option("--info", options.info, "info text of the log line");
  auto* log = sub->add_option("--log", options.log, "serial log file (/SF)");
  auto* dir = sub->add_option("--log-dir", options.logDir, "folder of the serial log file, named after the device (/SP)");
  log->excludes(dir);
  // Only 0 to 2 are accepted, and capture_default_str shows the default 2 in the help.
  sub->add_option("--mode", options.mode, "0 after an update, 1 after an update with /SERIAL, 2 Set Serial...")
      ->check(CLI::Range(0, 2))
      ->capture_default_str();
  sub->add_flag("--create-log", options.createLog, "create the log when it is missing (in every mode)");
  sub->add_flag("--allow-duplicate", options.allowDuplicate,
                "write a number that the log already holds (refused otherwise)");
  // 0 to 3600 seconds; the default shown is the log's own lock patience.
  sub->add_option("--log-wait", options.logWait,
                  "seconds to wait for the log while another station holds it (0: fail at once)")
      ->check(CLI::Range(0, 3600))
      ->capture_default_str();
  sub->add_flag("--json", options.json, "print the outcome as JSON at the end instead of lines");
  sub->add_flag("--debug", options.debug, "with --json: add the dialog's and the message boxes' details");
  sub->footer(
      "Exit code: 0 when the number was changed and logged, 1 otherwise (also when the device acknowledged\n"
      "the number but did not confirm it: the number is then logged, marked UNCONFIRMED; and when the device\n"
      "accepted overwriting a set number: an invalid serial handler, the number logged all the same), 64 for\n"
      "a usage error (such as a number outside 1 to 65534).");
  // Runs after parsing: if none of the three number sources was given, the command fails with a
  // CLI11 RequiredError naming all three.
  sub->callback([set, next, hex] {
    if (set->count() + next->count() + hex->count() == 0) throw CLI::RequiredError("--set, --next or --hex");
  });
  return {sub, [o] { return Run(*o); }};
}

}  // namespace varo::cli
