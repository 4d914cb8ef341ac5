// varo regs --port PORT | --port-filter FILTER [--package FILE] [--trace FILE] [--speed N] [--parity N] [--read ADDR...]
//           [--write ADDR=VALUE...] [--json]
// A service console for the register protocol: opens a search terminal on the
// port, runs the writes in the order given, then the reads, and prints each
// value read and the outcome text of each exchange. Without --read and
// --write it reads registers 0, 1 and 2. Exit code 0 when every exchange
// succeeded, 1 otherwise.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/package_option.h"
#include "cli/port_options.h"
#include "device/UnitDieselTerminalCOM.h"
#include "serial/hex_text.h"

namespace varo::cli {
namespace {

using namespace device;

// Speed and parity left unset fall back to the loaded package's detection line settings.
struct RegsOptions {
  std::string port;
  std::string port_filter;
  std::string trace;
  std::string package;
  std::uint32_t speed = 0;  // 0: the package's device speed
  std::optional<std::uint32_t> parity;  // unset: the package's device parity
  std::vector<std::string> reads;
  std::vector<std::string> writes;
  bool json = false;
};

// The value is kept as text until the register's type is known from the terminal.
struct WriteRequest {
  std::uint8_t address = 0;
  std::string value;
};

// Accepts only a whole decimal number from 0 to 255. "12x", "-1", "256" and "" all fail, and
// address is left unchanged on failure.
bool ParseAddress(const std::string& text, std::uint8_t& address) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 255) return false;
  address = static_cast<std::uint8_t>(value);
  return true;
}

// One name per enum value, up to drtScanType. Any higher value gives "?".
const char* TypeName(TDieselRegisterType t) {
  static const char* names[] = {"Bin",   "String", "UByte",  "SByte",      "UInt2",       "SInt2",   "UInt4",
                                "SInt4", "Single", "Double", "BinStream", "InvalidType", "ScanType"};
  return t <= drtScanType ? names[t] : "?";
}

// The range from drtUByte to drtDouble is numeric. Bin, String and BinStream fall outside it.
bool IsNumeric(TDieselRegisterType t) { return t >= drtUByte && t <= drtDouble; }

// Tests in this order: empty gives null, text gives a string, bytes give hex, then boolean, then
// double. Anything else is taken as an integer through AsInt64.
nlohmann::json ValueJson(const TRegisterValue& v) {
  if (v.IsEmpty()) return nullptr;
  if (v.IsText()) return v.Get<std::string>();
  if (v.IsBytes()) return wire::BytesToHex(v.Get<TBytes>());
  if (v.IsBoolean()) return v.Get<bool>();
  if (v.Holds<double>()) return v.Get<double>();
  return *v.AsInt64();
}

// Text is quoted so that empty or blank values stay visible. An empty value prints "<empty>".
std::string ValueText(const TRegisterValue& v) {
  if (v.IsEmpty()) return "<empty>";
  if (v.IsText()) return "\"" + v.Get<std::string>() + "\"";
  if (v.IsBytes()) return wire::BytesToHex(v.Get<TBytes>());
  return v.AsText();
}

// Every --write and --read is parsed before the port is opened, so a bad argument stops the
// command with a usage error before anything is sent.
int Run(const RegsOptions& o) {
  std::vector<WriteRequest> writes;
  for (const auto& w : o.writes) {
    const auto eq = w.find('=');
    WriteRequest r;
    // Splits at the first '=', so the value may itself contain '='. For example, "5=a=b" writes
    // "a=b" to register 5.
    if (eq == std::string::npos || !ParseAddress(w.substr(0, eq), r.address)) {
      std::cerr << "varo regs: --write wants ADDR=VALUE with ADDR 0..255, not \"" << w << "\"\n";
      return kExitUsage;
    }
    r.value = w.substr(eq + 1);
    writes.push_back(r);
  }
  std::vector<std::uint8_t> reads;
  for (const auto& a : o.reads) {
    std::uint8_t address = 0;
    if (!ParseAddress(a, address)) {
      std::cerr << "varo regs: --read wants an address 0..255, not \"" << a << "\"\n";
      return kExitUsage;
    }
    reads.push_back(address);
  }
  // With neither option given, registers 0, 1 and 2 are read.
  if (writes.empty() && reads.empty()) reads = {0, 1, 2};

  // The device speaks at its package's line settings unless told otherwise.
  PackageRef pkg;
  // The package supplies only the line settings. A non-zero code from loading is returned as it
  // is.
  if (const int code = LoadCommandPackage("regs", o.package, pkg, [](const std::string&) {}); code != 0) return code;
  serial::tComParam param = TDieselTerminalCOMSearch::DefComInitParam();
  // --speed 0 and an unset --parity both take the package's detection port settings.
  param.DCB.baudRate = o.speed != 0 ? o.speed : static_cast<std::uint32_t>(pkg->DetectPortSpeed);
  param.DCB.parity = static_cast<std::uint8_t>(o.parity ? *o.parity : static_cast<std::uint32_t>(pkg->DetectPortParity));
  // A port that does not open is told on stderr, and under --json in a
  // document of its own.
  const auto cannotOpen = [&](const std::string& why) {
    std::cerr << wire::VisibleText("varo regs: cannot open " + o.port + (why.empty() ? "" : ": " + why), wire::Breaks::kKeep)
              << "\n";
    if (o.json)
      std::cout << JsonText({{"port", o.port}, {"ok", false}, {"error", "cannot open " + o.port + (why.empty() ? "" : ": " + why)},
                             {"exchanges", nlohmann::json::array()}})
                << "\n";
    return 1;
  };
  // Both a throw from CreateTerminal and a terminal that reports itself uninitialised go through
  // cannotOpen and exit 1.
  TerminalPtr<TDieselTerminalCOMSearch> t;
  try {
    t = CreateTerminal<TDieselTerminalCOMSearch>(o.port, param);
  } catch (const std::exception& e) {
    return cannotOpen(e.what());
  }
  if (!t->TerminalInitialized()) return cannotOpen(t->ErrorMsg());

  nlohmann::json exchanges = nlohmann::json::array();
  bool allOk = true;
  for (const auto& w : writes) {
    // A register missing from the terminal's table has a negative index and no type row. It skips
    // the number check below, and its text is sent as it is.
    const auto row = t->RegistersIndex(w.address) >= 0
                         ? t->RegistersTypeByIndex(static_cast<std::uint8_t>(t->RegistersIndex(w.address)))
                         : std::nullopt;
    // A numeric register takes the text as a number; one that is no number
    // would go out as zero, so it is refused here.
    if (row && IsNumeric(row->RegType) && !TRegisterValue(w.value).AsDouble()) {
      // Refused before this write. Any earlier writes in the list have already gone out.
      std::cerr << "varo regs: register " << int(w.address) << " (" << TypeName(row->RegType)
                << ") wants a number, not \"" << w.value << "\"\n";
      return 1;
    }
    t->SetRegisters(w.address, TRegisterValue(w.value));
    // OpErrorCodeStr is read straight after each exchange, so the outcome printed belongs to that
    // exchange.
    const bool ok = t->WriteRegister(w.address, false, 0);
    allOk = allOk && ok;
    const std::string outcome = t->OpErrorCodeStr();
    if (o.json) {
      exchanges.push_back({{"op", "write"}, {"address", w.address}, {"value", w.value}, {"ok", ok},
                           {"outcome", outcome}});
    } else {
      std::cout << "write " << int(w.address) << " = " << w.value << ": " << outcome << "\n";
    }
  }
  for (std::uint8_t a : reads) {
    // A successful read fills the terminal's register store, which Registers(a) then returns. A
    // failed read prints "-" or null rather than a stale value.
    const bool ok = t->ReadRegister(a, false);
    allOk = allOk && ok;
    const std::string outcome = t->OpErrorCodeStr();
    const TRegisterValue value = t->Registers(a);
    const std::int32_t index = t->RegistersIndex(a);
    const auto row = index >= 0 ? t->RegistersTypeByIndex(static_cast<std::uint8_t>(index)) : std::nullopt;
    if (o.json) {
      nlohmann::json e = {{"op", "read"}, {"address", a}, {"ok", ok}, {"outcome", outcome}};
      e["value"] = ok ? ValueJson(value) : nlohmann::json(nullptr);
      // The type reported is the register's read type, ReadRegType.
      if (row) e["type"] = TypeName(row->ReadRegType);
      exchanges.push_back(e);
    } else {
      std::cout << "read " << int(a) << ": " << (ok ? ValueText(value) : std::string("-")) << " (" << outcome
                << ")\n";
    }
  }
  // The error counters are atomics read once at the end. They cover every exchange made on this
  // terminal.
  if (o.json) {
    nlohmann::json out = {{"port", o.port},
                          {"ok", allOk},
                          {"error", nullptr},
                          {"exchanges", exchanges},
                          {"counters",
                           {{"good", t->ErrorCounters.DataOk.load()},
                            {"bad", t->ErrorCounters.CheckSumErr.load()},
                            {"timeouts", t->ErrorCounters.TOErr.load()},
                            {"io_errors", t->ErrorCounters.DataErr.load()}}}};
    std::cout << JsonText(out) << "\n";
  }
  return allOk ? 0 : 1;
}

// The register console talks to one device: a filter that matches several is
// refused rather than writing the same value into each.
int RunOnNamedPort(RegsOptions o) {
  if (o.port.empty() && o.port_filter.empty()) {
    std::cerr << "varo regs: name the port with --port or --port-filter\n";
    return 1;
  }
  if (!o.port_filter.empty()) {
    std::vector<std::string> ports;
    if (const int code = PortsFromFilter("regs", o.port_filter, ports); code != 0) return code;
    if (ports.size() > 1) {
      std::cerr << "varo regs: " << ports.size() << " ports match " << o.port_filter << ":";
      for (const auto& p : ports) std::cerr << " " << p;
      std::cerr << "; add serial=... to pick one\n";
      return 1;
    }
    o.port = ports.front();
  }
  // Tracing starts only after the port is settled, and it is stopped after Run whatever Run
  // returned.
  if (const int code = StartTrace("regs", o.trace); code != 0) return code;
  const int code = Run(o);
  serial::StopProgramTrace();
  return code;
}

}  // namespace

// --port and --port-filter exclude each other at parse time. RunOnNamedPort also rejects the case
// where neither is given.
Command MakeRegsCommand(CLI::App& app) {
  auto o = std::make_shared<RegsOptions>();
  auto* sub = app.add_subcommand("regs", "read and write device registers over the register protocol");
  auto* port = sub->add_option("--port", o->port, "serial port (a bare name gets /dev/; a link such as a by-id name is followed)");
  AddPortFilterOption(*sub, o->port_filter);
  sub->get_option("--port-filter")->excludes(port);
  AddTraceOption(*sub, o->trace);
  sub->add_option("--package", o->package, "package whose device line settings are used (default: the built-in one, else loader.frm)");
  sub->add_option("--speed", o->speed, "line speed, baud (default: the package's device speed)")->check(kLineSpeedRange);
  sub->add_option("--parity", o->parity,
                  "parity: 0 none, 1 odd, 2 even, 3 mark, 4 space (default: the package's device parity)")
      ->check(CLI::Range(0u, 4u));
  sub->add_option("--read", o->reads, "register addresses to read (0..255)");
  sub->add_option("--write", o->writes, "ADDR=VALUE pairs to write, before the reads");
  sub->add_flag("--json", o->json, "print JSON");
  return {sub, [o] { return RunOnNamedPort(*o); }};
}

}  // namespace varo::cli
