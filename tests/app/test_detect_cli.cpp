// `varo detect` as a script sees it: the table, the history, JSON and the exit code.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "sim_process.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::RunVaro;
using test::SimProcess;

// The built-in demo package looks for "VARO-DEMO" at 9600 baud.
TEST(DetectCli, FindsTheDeviceAndPrintsTheTable) {
  // The simulator is given serial 1234, so the table row further down must end in "s/n:1234".
  SimProcess sim({"--serial", "1234"});
  const auto r = RunVaro({"detect", "--port", sim.PortPath()});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  // The history line puts the port between "at port: " and a trailing space, so the search
  // includes that space and the newline after it.
  EXPECT_NE(r.out.find(": Device detected at port: " + sim.PortPath() + " \n"), std::string::npos) << r.out;
  // A found device's row starts with "* ", and the ident runs straight into "s/n:" with no space
  // between them.
  EXPECT_NE(r.out.find("\n* " + sim.PortPath() + " - VARO-DEMO 1.00s/n:1234\n"), std::string::npos) << r.out;
}

TEST(DetectCli, Json) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    int exitCode;
    nlohmann::json port;  // the sim's entry, without "port"
  };
  // The sim's expected JSON entry per case: no serial set gives "serial": null, an unknown ident
  // is listed but not active and gives exit code 2, and a silent device has a null ident.
  const Case cases[] = {
      {"device", {}, 0,
       {{"active", true}, {"bootloader", false}, {"ident", "VARO-DEMO 1.00"}, {"open_error", false}, {"serial", nullptr}}},
      // Listed, yet not found: a device of another kind is no device of the package.
      {"other device", {"--ident", "OTHER", "--serial", "42"}, 2,
       {{"active", false}, {"bootloader", false}, {"ident", "OTHER"}, {"open_error", false}, {"serial", 42}}},
      {"silent", {"--silent"}, 2,
       {{"active", false}, {"bootloader", false}, {"ident", nullptr}, {"open_error", false}, {"serial", nullptr}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim);
    // This path never opens, so its entry must carry "open_error": true whatever the sim does.
    const std::string missing = "/dev/varo-no-such-port";
    const auto r = RunVaro({"detect", "--port", sim.PortPath(), "--port", missing, "--json"});
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The whole of stdout is parsed as one document, so with --json nothing else may be printed.
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exit_code"], c.exitCode);
    EXPECT_EQ(j["found"], c.exitCode == 0);
    nlohmann::json simEntry, missingEntry;
    // Entries are told apart by port name: the one named after the missing path is kept aside, and
    // any other is taken as the sim's.
    for (const auto& p : j["ports"]) (p["port"] == missing ? missingEntry : simEntry) = p;
    nlohmann::json expected = c.port;
    expected["port"] = sim.PortPath();
    // The sim's port opened and was queried, so "probed" is true in every case.
    expected["probed"] = true;
    EXPECT_EQ(simEntry, expected);
    EXPECT_EQ(missingEntry["open_error"], true);
    // "active_ports" lists only active devices: one in the "device" case, none in the others.
    EXPECT_EQ(j["active_ports"].size(), c.port["active"] == true ? 1u : 0u);
    // Text before the first ": " in a history line is dropped, and only the message after it is
    // compared.
    const std::string last = j["history"].back();
    EXPECT_EQ(last.substr(last.find(": ") + 2),
              c.exitCode == 2 ? std::string("No device found")
                              : "Device detected at port: " + std::string(c.port["active"] == true ? sim.PortPath() + " " : ""));
  }
}

// Four kinds of port plus a missing one, so that both runs cover every kind of entry at once.
TEST(DetectCli, ParallelGivesTheSameJson) {
  SimProcess ours({"--serial", "7"}), other({"--ident", "OTHER"}), silent({"--silent"}),
      loader({"--start-in-bootloader"});
  const std::vector<std::string> args = {"detect",       "--json",           "--port", ours.PortPath(),
                                         "--port",       other.PortPath(),   "--port", silent.PortPath(),
                                         "--port",       loader.PortPath(),  "--port", "/dev/varo-no-such-port"};
  std::vector<std::string> parallel = args;
  parallel.push_back("--parallel");
  const auto one = RunVaro(args), all = RunVaro(parallel);
  // The JSON comparison only makes sense once both runs end the same way, hence ASSERT.
  ASSERT_EQ(all.exitCode, one.exitCode);
  auto a = nlohmann::json::parse(one.out), b = nlohmann::json::parse(all.out);
  // History lines differ only in their times.
  for (auto* j : {&a, &b}) {
    for (auto& line : (*j)["history"]) line = line.get<std::string>().substr(line.get<std::string>().find(": ") + 2);
  }
  // Once the times are gone, the two documents must match in full, including the order of ports
  // and history.
  EXPECT_EQ(b, a);
  // Only the device with the package's ident counts as active: the other ident, the silent one,
  // the bootloader and the missing port do not.
  EXPECT_EQ(a["active_ports"], nlohmann::json::array({ours.PortPath()}));
}

}  // namespace
}  // namespace varo
