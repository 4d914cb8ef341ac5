// What a script may rely on from `varo ... --json`: valid JSON on standard
// output whatever happened (a port that failed, one never started, a run that
// stopped before any port was opened), every port given listed with the same
// keys one by one as at once, and an exit code that tells a typo (64) from a
// failed device (1) and from nothing found (2).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

// The simulators' reset command is the test package's.
const std::vector<std::string> kGood = {"--reset-key", "AA 55 01"};
const std::vector<std::string> kSilent = {"--silent"};
// Slow enough to be interrupted in the middle of its blocks.
const std::vector<std::string> kPaced = {"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"};

// Every update port object has exactly these keys, one by one as at once.
const std::set<std::string> kUpdatePortKeys = {"port",    "ok",      "outcome",      "error",        "report",
                                               "blocks",  "resends", "seconds",      "device_ident", "device_serial"};

struct Rig {
  TempDir dir;
  std::string package;
  std::vector<std::unique_ptr<SimProcess>> sims;

  // "@N" is simulator N's port, "@pkg" the package, "@none" a package that is not there.
  std::string Expand(const std::string& arg) const {
    if (arg == "@pkg") return package;
    if (arg == "@none") return dir.Path() + "/no such package.frm";
    if (arg.size() == 2 && arg[0] == '@') return sims.at(static_cast<std::size_t>(arg[1] - '0'))->PortPath();
    return arg;
  }
};

struct WantPort {
  std::string port;     // as Rig::Expand takes it
  std::string outcome;  // update: "outcome"; detect: "probed" or "not probed"
};

struct Case {
  const char* name;
  std::vector<std::vector<std::string>> sims;
  std::vector<std::string> args;
  int exitCode;
  std::vector<WantPort> ports;
  bool interrupt = false;  // Ctrl+C once the first device is taking blocks
};

std::string PackageFor(const std::string& dir, std::int32_t bootSpeed) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderPortSpeed = bootSpeed;
  c.DeviceIdentStr = "VARO-DEMO";
  TDataBuf image(128 * 40);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 3);
  return test::WritePackageFile(dir + "/contract.frm", c, "contract test", image);
}

// Waits, by asking the simulator for its state, until it has taken a block;
// false when that has not happened within a bound far beyond a normal start.
bool TakesBlocks(SimProcess& sim) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < bound) {
    if (sim.State()["blocks_received"].get<int>() > 0) return true;
  }
  return false;
}

TEST(JsonContract, EveryPortListedValidJsonAndTheExitCode) {
  const Case cases[] = {
      {"two good ports one by one", {kGood, kGood}, {"update", "--package", "@pkg", "--port", "@0", "--port", "@1"},
       0, {{"@0", "updated"}, {"@1", "updated"}}},
      {"two good ports at once", {kGood, kGood},
       {"update", "--parallel", "--package", "@pkg", "--port", "@0", "--port", "@1"}, 0,
       {{"@0", "updated"}, {"@1", "updated"}}},
      {"a silent device one by one", {kSilent, kGood},
       {"update", "--package", "@pkg", "--port", "@0", "--port", "@1"}, 1, {{"@0", "failed"}, {"@1", "updated"}}},
      {"a silent device at once", {kSilent, kGood},
       {"update", "--parallel", "--package", "@pkg", "--port", "@0", "--port", "@1"}, 1,
       {{"@0", "failed"}, {"@1", "updated"}}},
      {"one port named twice", {kGood}, {"update", "--package", "@pkg", "--port", "@0", "--port", "@0"}, 0,
       {{"@0", "updated"}, {"@0", "not started"}}},
      {"an empty port name", {kGood}, {"update", "--package", "@pkg", "--port", "", "--port", "@0"}, 1,
       {{"", "not started"}, {"@0", "not started"}}},
      {"a missing package", {kGood}, {"update", "--package", "@none", "--port", "@0"}, 1, {{"@0", "not started"}}},
      {"a filter that matches nothing", {}, {"update", "--port-filter", "vid=dead,pid=beef"}, 2, {}},
      {"Ctrl+C one by one", {kPaced, kGood}, {"update", "--package", "@pkg", "--port", "@0", "--port", "@1"}, 1,
       {{"@0", "cancelled"}, {"@1", "not started"}}, true},
      {"detect: two devices", {kGood, kGood}, {"detect", "--port", "@0", "--port", "@1"}, 0,
       {{"@0", "probed"}, {"@1", "probed"}}},
      {"detect: a missing package", {kGood}, {"detect", "--package", "@none", "--port", "@0"}, 1,
       {{"@0", "not probed"}}},
      {"detect: an empty port name", {kGood}, {"detect", "--port", "@0", "--port", ""}, 1,
       {{"@0", "not probed"}, {"", "not probed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.package = PackageFor(rig.dir.Path(), c.interrupt ? 9600 : 115200);
    for (const auto& options : c.sims) rig.sims.push_back(std::make_unique<SimProcess>(options));
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(rig.Expand(a));
    args.push_back("--json");
    if (args.front() == "update") {
      args.push_back("--record");
      args.push_back(rig.dir.Path() + "/record.sqlite");
    }

    test::ChildProcess run(test::VaroCommand(args), {});
    if (c.interrupt) {
      ASSERT_TRUE(TakesBlocks(*rig.sims.front()));
      run.Signal(SIGINT);
    }
    const int exitCode = run.Finish(std::chrono::seconds(60));
    EXPECT_EQ(exitCode, c.exitCode);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(run.Output())) << run.Output();
    EXPECT_EQ(j["exit_code"], c.exitCode);
    ASSERT_TRUE(j["ports"].is_array()) << j.dump(2);
    ASSERT_EQ(j["ports"].size(), c.ports.size()) << j.dump(2);
    // update lists the ports in the order given; detect in its port list's order.
    std::vector<bool> matched(c.ports.size(), false);
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      std::size_t at = i;
      if (args.front() == "detect") {
        for (at = 0; at < c.ports.size(); ++at) {
          if (!matched[at] && j["ports"][at]["port"] == rig.Expand(c.ports[i].port)) break;
        }
        ASSERT_LT(at, c.ports.size()) << c.ports[i].port << " missing: " << j.dump(2);
        matched[at] = true;
      }
      const nlohmann::json& port = j["ports"][at];
      SCOPED_TRACE(port.dump());
      EXPECT_EQ(port["port"], rig.Expand(c.ports[i].port));
      if (args.front() == "update") {
        std::set<std::string> keys;
        for (const auto& item : port.items()) keys.insert(item.key());
        EXPECT_EQ(keys, kUpdatePortKeys);
        EXPECT_EQ(port["outcome"], c.ports[i].outcome);
        EXPECT_EQ(port["ok"], c.ports[i].outcome == "updated");
        EXPECT_EQ(port["error"].is_null(), c.ports[i].outcome == "updated");
      } else {
        EXPECT_EQ(port["probed"], c.ports[i].outcome == "probed");
      }
    }
    // A run that ended before any port says why.
    const bool opened_none = c.exitCode != 0 && std::all_of(c.ports.begin(), c.ports.end(), [](const WantPort& p) {
      return p.outcome == "not started" || p.outcome == "not probed";
    });
    EXPECT_EQ(j.contains("error"), opened_none) << j.dump(2);
  }
}

TEST(JsonContract, SerialAnswersInJsonWithTheRunsFactsOnly) {
  TempDir dir;
  SimProcess sim({});  // no serial number yet
  struct SerialCase {
    const char* name;
    std::string port;
    std::vector<std::string> extra;
    int exitCode;
    std::string outcome;
  };
  const SerialCase cases[] = {
      {"written", sim.PortPath(), {"--set", "42", "--log-dir", dir.Path(), "--create-log"}, 0, "changed"},
      {"an empty port name", "", {"--set", "42"}, 1, "not written"},
      {"a missing package", sim.PortPath(), {"--set", "43", "--package", dir.Path() + "/none.frm"}, 1,
       "not written"},
      {"no log", sim.PortPath(), {"--set", "44", "--log-dir", dir.Path() + "/empty"}, 1, "not written"},
  };
  std::filesystem::create_directory(dir.Path() + "/empty");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"serial", "--port", c.port, "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = test::RunVaro(args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(j["exit_code"], c.exitCode);
    EXPECT_EQ(j["port"], c.port);
    EXPECT_EQ(j["outcome"], c.outcome);
    EXPECT_FALSE(j.contains("boxes"));
    EXPECT_FALSE(j.contains("dialog_accepted"));
    EXPECT_FALSE(j.contains("handler_failed"));
    if (c.exitCode == 0) {
      EXPECT_EQ(j["device_ident"], "VARO-DEMO 1.00");
      EXPECT_TRUE(j["serial_before"].is_null()) << "none was set";
      EXPECT_EQ(j["serial_after"], 42);
      EXPECT_TRUE(j["line"].is_string());
    } else {
      EXPECT_TRUE(j["serial_after"].is_null());
    }
  }
  // The window's internals stay within reach for whoever debugs a run.
  const auto r = test::RunVaro({"serial", "--port", sim.PortPath(), "--json", "--debug", "--set", "45", "--log-dir",
                                dir.Path()});
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["debug"].contains("boxes"));
  EXPECT_TRUE(j["debug"].contains("dialog_accepted"));
}

}  // namespace
}  // namespace varo
