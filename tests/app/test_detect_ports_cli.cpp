// `varo detect` and `varo serial` with ports named as a technician names them:
// a link to the port, a USB filter, and the trace of what went over the line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process.h"
#include "temp_dir.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::RunVaro;
using test::SimProcess;
using test::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DetectPortNames, LinkIsProbedUnderItsNameAndTraced) {
  SimProcess sim({"--serial", "1234"});
  TempDir dir;
  const std::string link = dir.Path() + "/usb-Varo_Station_Adapter-if00-port0";
  std::filesystem::create_symlink(sim.PortPath(), link);
  const std::string trace = dir.Path() + "/detect.trace";

  const auto r = RunVaro({"detect", "--port", link, "--trace", trace});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("\n* " + link + " - VARO-DEMO 1.00s/n:1234\n"), std::string::npos) << r.out;
  const std::string t = ReadAll(trace);
  EXPECT_EQ(t.rfind("Port " + link + "\n", 0), 0u) << t;
  // The request for register 0, then the device's identification in its reply.
  const auto request = t.find("\n7E 08 00 F8 7E \n");
  const auto ident = t.find(" 56 41 52 4F 2D 44 45 4D 4F ");  // "VARO-DEMO"
  ASSERT_NE(request, std::string::npos) << t;
  ASSERT_NE(ident, std::string::npos) << t;
  EXPECT_LT(request, ident);
}

TEST(DetectPortNames, FilterThatMatchesNothingIsExitCodeTwo) {
  EXPECT_EQ(RunVaro({"detect", "--port-filter", "vid=f00d,pid=beef"}).exitCode, 2);
  EXPECT_EQ(RunVaro({"detect", "--port-filter", "vid=f00d", "--port", "/dev/null"}).exitCode, 64) << "a usage error";
  EXPECT_EQ(RunVaro({"detect", "--port-filter", "colour=red"}).exitCode, 1);
}

TEST(UpdatePortNames, PortAnotherUserMayNotOpenGetsItsAdvice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run varo as another user";
  SimProcess sim({});
  TempDir config;
  chmod(config.Path().c_str(), 0777);
  // The simulator's pty belongs to root and is open to its owner only.
  const auto r = RunVaro({"update", "--port", sim.PortPath()},
                         {{"XDG_CONFIG_HOME=" + config.Path()}, static_cast<uid_t>(65534)});
  EXPECT_EQ(r.exitCode, 1) << r.out;
  // History lines blank the line breaks of the message.
  EXPECT_NE(r.out.find("Cannot use port " + sim.PortPath() + " 13: Permission denied " + sim.PortPath() +
                       " is open to its owner only"),
            std::string::npos)
      << r.out;
}

TEST(SerialPortNames, TraceHoldsTheWriteOfTheSerialNumber) {
  SimProcess sim({});
  TempDir dir, config;
  const std::string log = dir.Path() + "/VARO-DEMO.serial";
  std::ofstream(log, std::ios::binary) << "00005 a\r\n";
  const std::string trace = dir.Path() + "/serial.trace";
  const test::VaroProcess::Options env{{"XDG_CONFIG_HOME=" + config.Path()}, std::nullopt};
  // A trace file that cannot be written stops the command before it starts.
  EXPECT_EQ(RunVaro({"serial", "--port", sim.PortPath(), "--set", "78", "--log", log, "--trace",
                     dir.Path() + "/no/such/dir/t"},
                    env)
                .exitCode,
            1);
  EXPECT_TRUE(sim.State()["writes"].empty());

  const auto r = RunVaro({"serial", "--port", sim.PortPath(), "--set", "77", "--log", log, "--trace", trace}, env);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(sim.FinalState()["serial"], 77);
  const std::string t = ReadAll(trace);
  EXPECT_EQ(t.rfind("Port " + sim.PortPath() + "\n", 0), 0u) << t;
  EXPECT_NE(t.find("  Wr "), std::string::npos) << t;
  EXPECT_NE(t.find("  Rd "), std::string::npos) << t;
}

// One device under two names is one port: probed once, under the first name,
// one by one and at once alike (two probes would race for it).
TEST(DetectPortNames, OneDeviceUnderTwoNamesIsProbedOnce) {
  SimProcess sim({"--serial", "9"});
  TempDir dir;
  const std::string link = dir.Path() + "/usb-Varo_Station_Adapter-if00-port0";
  std::filesystem::create_symlink(sim.PortPath(), link);
  const std::vector<std::vector<std::string>> sets = {
      {sim.PortPath(), sim.PortPath()}, {sim.PortPath(), link}, {link, sim.PortPath()}};
  for (const auto& names : sets) {
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(names.front() + " " + names.back() + (parallel ? " at once" : ""));
      std::vector<std::string> args = {"detect", "--json"};
      for (const auto& n : names) args.insert(args.end(), {"--port", n});
      if (parallel) args.push_back("--parallel");
      const auto r = RunVaro(args);
      ASSERT_EQ(r.exitCode, 0) << r.out;
      const auto j = nlohmann::json::parse(r.out);
      // Every name given is listed; the device is probed under the first one only.
      const std::size_t given = names.front() == names.back() ? 1u : 2u;
      ASSERT_EQ(j["ports"].size(), given) << r.out;
      EXPECT_EQ(j["ports"][0]["port"], names.front());
      EXPECT_EQ(j["ports"][0]["probed"], true);
      if (given == 2) {
        EXPECT_EQ(j["ports"][1]["port"], names.back());
        EXPECT_EQ(j["ports"][1]["probed"], false) << r.out;
      }
      EXPECT_EQ(j["ports"][0]["open_error"], false);
      EXPECT_EQ(j["active_ports"], nlohmann::json::array({names.front()}));
    }
  }
}

// A device's identification may carry escape sequences; none reaches the terminal.
TEST(DetectPortNames, DeviceTextsAreShownWithControlCharactersBlanked) {
  SimProcess sim({"--ident", "VARO-DEMO\x1b]0;owned\a", "--serial", "3"});
  const auto r = RunVaro({"detect", "--port", sim.PortPath()});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\a'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("* " + sim.PortPath() + " - VARO-DEMO ]0;owned s/n:3\n"), std::string::npos) << r.out;
}

// What a script gets wrong (a package name with a typo, an unset variable as
// the port) ends the command before any port is opened.
TEST(CommandChecks, UnreadablePackageOrEmptyPortStopsBeforeAnyPort) {
  TempDir dir;
  const std::string garbage = dir.Path() + "/garbage.frm";
  std::ofstream(garbage, std::ios::binary) << "not a package\n";
  struct Case {
    const char* name;
    std::string package;  // "" : the built-in one
    bool emptyPort;
    std::string says;
  };
  const Case cases[] = {
      {"missing package", dir.Path() + "/typo.frm", false, "--package " + dir.Path() + "/typo.frm: no such file"},
      {"package that does not load", garbage, false, "--package " + garbage + ": cannot be read: "},
      {"empty port", "", true, "--port: empty port name"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"detect", "update", "serial"}) {
      SCOPED_TRACE(command + ": " + c.name);
      SimProcess sim({"--reset-key", "AA 55 01"});
      std::string line = command + (c.package.empty() ? "" : " --package " + c.package);
      line += c.emptyPort ? " --port ''" : " --port " + sim.PortPath();
      if (command == "detect") line += " --port " + sim.PortPath();
      if (command == "serial") line += " --set 5 --log " + dir.Path() + "/x.serial";
      const auto r = test::RunVaroLine(line);
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find("varo " + command + ": " + c.says), std::string::npos) << r.out;
      const auto st = sim.FinalState();
      EXPECT_EQ(st["frames_received"], 0);
      EXPECT_EQ(st["resets"], 0);
      for (const auto& l : st["lines_seen"]) EXPECT_EQ(l["raw"], false) << "the port was opened";
    }
  }
}

}  // namespace
}  // namespace varo
