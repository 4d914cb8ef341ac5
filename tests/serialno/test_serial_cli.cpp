// `varo serial` as a script sees it: the dialog's texts and the boxes as
// lines, JSON, exit codes, a log that cannot be written, and two stations
// sharing one log.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim_process.h"
#include "temp_dir.h"
#include "varo_process.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using test::RunVaro;
using test::SimProcess;
using test::TempDir;
using test::VaroProcess;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Settings in a folder of the test's own; the log named after the demo package's device.
class SerialCli : public ::testing::Test {
 protected:
  void SetUp() override {
    log = dir.Path() + "/VARO-DEMO.serial";
    std::ofstream(log, std::ios::binary) << "00005 a\r\n00009 b\r\n00007 c\r\n";
  }
  VaroProcess::Options Env() const { return {{"XDG_CONFIG_HOME=" + config.Path()}, std::nullopt}; }

  TempDir config, dir;
  std::string log;
};

TEST_F(SerialCli, NextNumberWithTheDialogAsLines) {
  SimProcess sim({});
  const auto r = RunVaro({"serial", "--port", sim.PortPath(), "--next", "--log-dir", dir.Path(), "--info", "rig 1"},
                         Env());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  for (const std::string& line : {"serial-DB: " + log, std::string("max serial: No 00009:  b"),
                                 std::string("last serial: No 00007:  c"), std::string("Device (connection active)"),
                                 std::string("ident: VARO-DEMO 1.00"), std::string("serial: no serial"),
                                 std::string("new serial: 8"), std::string("[Information] Serial changed")}) {
    EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(sim.FinalState()["serial"], 8);
  const std::string text = Slurp(log);
  const std::string before = "00005 a\r\n00009 b\r\n00007 c\r\n";
  ASSERT_EQ(text.rfind(before, 0), 0u) << text;
  const std::string added = text.substr(before.size());
  EXPECT_EQ(added.rfind("00008 ", 0), 0u) << added;
  EXPECT_EQ(added.substr(added.size() - 8), " rig 1\r\n") << added;
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
}

TEST_F(SerialCli, Json) {
  SimProcess sim({});
  const auto r = RunVaro({"serial", "--port", sim.PortPath(), "--set", "300", "--log", log, "--json"}, Env());
  EXPECT_EQ(r.exitCode, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["file"], log);
  EXPECT_EQ(j["max"], 9);
  EXPECT_EQ(j["last"], 7);
  EXPECT_EQ(j["proposed"], 8);
  EXPECT_EQ(j["serial"], 300);
  EXPECT_EQ(j["logged"], true);
  const std::string line = j["line"];
  EXPECT_EQ(line.rfind("00300 ", 0), 0u);
  EXPECT_EQ(Slurp(log).substr(Slurp(log).size() - line.size() - 2), line + "\r\n");
}

TEST_F(SerialCli, ExitCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    int exitCode;
    std::string box;  // a box the output shows
  };
  const std::string missing = dir.Path() + "/missing.serial";
  const Case cases[] = {
      {"device keeps its number", {"--serial", "77"}, {"--next", "--log", log}, 1, "[Error] Serial not changed"},
      {"hex writes but logs nothing", {}, {"--hex", "0A 1b 2", "--log", log}, 1, ""},
      {"mode 1, missing log not created", {}, {"--next", "--log", missing, "--mode", "1"}, 1,
       "[Error] Serial log-file not found: \n    " + missing + "\n    Create new file? -> No"},
      {"mode 1, missing log created", {}, {"--next", "--log", missing, "--mode", "1", "--create-log"}, 0,
       "[Information] Serial changed"},
      {"nothing to write", {}, {"--log", log}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim);
    std::vector<std::string> args = {"serial", "--port", sim.PortPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunVaro(args, Env());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (!c.box.empty()) {
      EXPECT_NE(r.out.find(c.box), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(Slurp(log), "00005 a\r\n00009 b\r\n00007 c\r\n");
}

// The device took the number, then the log could not be written: said so
// loudly, with the line, and the run fails.
TEST_F(SerialCli, ReadOnlyLogFolderAfterTheDeviceTookTheNumber) {
  SimProcess sim({});
  VaroProcess::Options env = Env();
  // Root writes anywhere, so the run is made as a user who cannot.
  if (geteuid() == 0) {
    env.runAs = 65534;
    ASSERT_EQ(chown(sim.PortPath().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(config.Path().c_str(), 0777), 0);
  } else {
    ASSERT_EQ(chmod(log.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  }
  const auto r = RunVaro({"serial", "--port", sim.PortPath(), "--next", "--log-dir", dir.Path(), "--json"}, env);
  chmod(dir.Path().c_str(), 0755);
  ASSERT_EQ(r.exitCode, 1) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["changed"], true);
  EXPECT_EQ(j["logged"], false);
  ASSERT_EQ(j["boxes"].size(), 1u);
  const std::string box = j["boxes"][0]["text"];
  EXPECT_EQ(box.rfind("Error write DB info", 0), 0u);
  EXPECT_NE(box.find("NOT in the serial-DB"), std::string::npos) << box;
  EXPECT_NE(box.find("00008 "), std::string::npos) << box;
  EXPECT_EQ(sim.FinalState()["serial"], 8);
  EXPECT_EQ(Slurp(log), "00005 a\r\n00009 b\r\n00007 c\r\n");
}

TEST_F(SerialCli, TwoStationsOnOneLogGetDifferentNumbers) {
  SimProcess a({}), b({});
  VaroProcess first({"serial", "--port", a.PortPath(), "--next", "--log", log, "--json"}, Env());
  VaroProcess second({"serial", "--port", b.PortPath(), "--next", "--log", log, "--json"}, Env());
  const auto ra = first.Wait();
  const auto rb = second.Wait();
  ASSERT_EQ(ra.exitCode, 0) << ra.out;
  ASSERT_EQ(rb.exitCode, 0) << rb.out;
  const int na = nlohmann::json::parse(ra.out)["serial"];
  const int nb = nlohmann::json::parse(rb.out)["serial"];
  EXPECT_NE(na, nb);
  EXPECT_EQ(std::min(na, nb), 8);
  EXPECT_EQ(std::max(na, nb), 9);
  EXPECT_EQ(a.FinalState()["serial"], na);
  EXPECT_EQ(b.FinalState()["serial"], nb);
  const std::string text = Slurp(log);
  EXPECT_NE(text.find("\r\n00008 "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n00009 "), std::string::npos) << text;
}

}  // namespace
}  // namespace varo
