// `varo serial` as a script sees it: the dialog's texts and the boxes as
// lines, JSON, exit codes, a log that cannot be written, and two stations
// sharing one log.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "serialno/serial_log.h"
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
      {"nothing to write: a usage error", {}, {"--log", log}, 64, ""},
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

// What a run that does not end with a new number says, in lines and in
// JSON (whose "error" is always there, null when nothing went wrong), and
// what it leaves in the device and the log.
TEST_F(SerialCli, WhatEachEndSaysInTextAndJson) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;   // empty port: a path where no port is
    bool noPort;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> text;  // lines the text output holds
    std::string notInText;          // a line it must not hold ("" none)
    std::optional<std::string> error;  // JSON's error (nullopt: null)
    int serialAfter;                // register 2 afterwards
    std::string logAdded;           // the start of the line added to the log ("" none)
    bool untouched = false;         // nothing was written into the device
  };
  const std::string noPort = dir.Path() + "/nothere";
  const Case cases[] = {
      {"a numbered unit is told it holds its number and how to overwrite it", {"--serial", "17"}, false, {"--next"},
       1,
       {"Error: the unit already holds serial 17 and refuses 8 over it (it takes a new number only while it has "
        "none). To overwrite it, clear the unit's number with its maker's service tool (or write the bytes it takes "
        "with --hex), then run varo serial again; a unit that accepts overwrites takes --set N",
        "[Error] Serial not changed"},
       "",
       "Serial not changed: the unit holds serial 17 and refuses 8 over it",
       17,
       ""},
      {"a port that is not there", {}, true, {"--next"}, 1,
       {"Error: port " + noPort + " cannot be opened: Error at opening COM port " + noPort}, "",
       "port " + noPort + " cannot be opened: Error at opening COM port " + noPort, -1, ""},
      {"a silent device stops at Device not found", {"--silent"}, false, {"--next"}, 1,
       {"Check serial...", "Error: Device not found"}, "Device (connection active)", "Device not found", 65535, "",
       true},
      {"HEX bytes written, no number", {}, false, {"--hex", "0A 1b"}, 1, {"Update new serial : "}, "",
       "HEX mode: the bytes went into register 0; no serial number was written or logged", 65535, ""},
      {"an invalid handler fails the run and its number stays logged",
       {"--serial", "500", "--allow-serial-overwrite"}, false, {"--set", "42"}, 1,
       {"Error: an invalid serial handler was detected", "[Error] An invalid serial handler was detected"}, "",
       "an invalid serial handler was detected", 42, "00042 "},
      {"a number changed and logged has no error", {}, false, {"--set", "300"}, 0, {"[Information] Serial changed"},
       "", std::nullopt, 300, "00300 "},
  };
  const std::string before = "00005 a\r\n00009 b\r\n00007 c\r\n";
  for (const auto& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " (json)" : " (text)"));
      std::ofstream(log, std::ios::binary | std::ios::trunc) << before;
      std::optional<SimProcess> sim;
      if (!c.noPort) sim.emplace(c.sim);
      std::vector<std::string> args = {"serial", "--port", c.noPort ? noPort : sim->PortPath(), "--log", log};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (json) args.push_back("--json");
      const auto r = RunVaro(args, Env());
      EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
      if (json) {
        const auto j = nlohmann::json::parse(r.out);
        ASSERT_TRUE(j.contains("error")) << r.out;
        if (!c.error) {
          EXPECT_TRUE(j["error"].is_null()) << r.out;
        } else {
          ASSERT_TRUE(j["error"].is_string()) << r.out;
          const std::string error = j["error"];
          EXPECT_EQ(error.rfind(*c.error, 0), 0u) << error;
        }
      } else {
        for (const auto& line : c.text) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        if (!c.notInText.empty()) {
          EXPECT_EQ(r.out.find(c.notInText), std::string::npos) << r.out;
        }
      }
      if (sim) {
        const auto st = sim->FinalState();
        EXPECT_EQ(st["serial"], c.serialAfter);
        if (c.untouched) {
          EXPECT_TRUE(st["writes"].empty()) << st["writes"].dump();
        }
      }
      const std::string text = Slurp(log);
      ASSERT_EQ(text.rfind(before, 0), 0u) << text;
      const std::string added = text.substr(before.size());
      if (c.logAdded.empty()) {
        EXPECT_EQ(added, "");
      } else {
        EXPECT_EQ(added.rfind(c.logAdded, 0), 0u) << added;
      }
    }
  }
}

// A log the run cannot write stops it before the device is touched: a number
// in a device without its line would be handed out again.
TEST_F(SerialCli, ReadOnlyLogStopsTheRunBeforeTheDevice) {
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
  const auto r =
      RunVaro({"serial", "--port", sim.PortPath(), "--next", "--log-dir", dir.Path(), "--json", "--debug"}, env);
  chmod(dir.Path().c_str(), 0755);
  ASSERT_EQ(r.exitCode, 1) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["write"], "none");
  EXPECT_EQ(j["logged"], false);
  EXPECT_EQ(j["outcome"], "not written");
  EXPECT_EQ(j["debug"]["dialog_accepted"], false);
  ASSERT_EQ(j["debug"]["boxes"].size(), 1u);
  const std::string box = j["debug"]["boxes"][0]["text"];
  EXPECT_EQ(box.rfind("Can't open serial log-file: \r\r" + log, 0), 0u) << box;
  EXPECT_NE(box.find("Permission denied"), std::string::npos) << box;
  const auto st = sim.FinalState();
  EXPECT_EQ(st["serial"], 65535);
  EXPECT_TRUE(st["writes"].empty());
  EXPECT_EQ(Slurp(log), "00005 a\r\n00009 b\r\n00007 c\r\n");
}

// How many lines of a log hold each number (a byte-order mark and blank
// lines skipped, as the reader does).
std::map<int, int> NumbersInLog(std::string text) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::map<int, int> count;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (digits > 0) ++count[std::stoi(line.substr(0, digits))];
  }
  return count;
}

// One log and one device fault per row, two runs: the first against a device
// with the fault, the second (--next) against a sound one. Whatever the
// fault, no number ends in two devices or twice in the log, and no device
// holds a number that the log has no line for.
TEST_F(SerialCli, NoNumberTwiceAndNoneLost) {
  enum class Log { kFile, kMissing, kDirectory, kUnreadable };
  struct Case {
    const char* name;
    Log kind;
    std::string content;                  // kFile, kUnreadable
    std::vector<std::string> simA;        // the first device's faults
    std::vector<std::string> first;       // the first run's choice of number
    std::vector<std::string> both;        // options of both runs
    std::optional<std::size_t> roomLeft;  // bytes the first run may add to the log
    int exitA;
    int serialA, serialB;                 // register 2 afterwards; 65535: none
    std::string logAfterA;                // "{D}" for today's date; kFile only
    bool duplicateAllowed = false;
  };
  const std::string sample = "00005 a\r\n00009 b\r\n00007 c\r\n";
  const std::vector<std::string> next = {"--next", "--info", "one"};
  const Case cases[] = {
      {"no line end after the last line", Log::kFile, "00005 a", {}, next, {}, {}, 0, 6, 7,
       "00005 a\r\n00006 {D} one\r\n"},
      {"short write under a file-size limit", Log::kFile, "00005 a\r\n", {}, next, {}, 4, 1, 65535, 6,
       "00005 a\r\n"},
      {"acknowledged but not confirmed", Log::kFile, "00005 a\r\n", {"--refuse-reads", "1"}, next, {}, {}, 1, 6, 7,
       "00005 a\r\n00006 {D} UNCONFIRMED one\r\n"},
      {"number already in the log", Log::kFile, sample, {}, {"--set", "9", "--info", "one"}, {}, {}, 1, 65535, 8,
       sample},
      {"number already in the log, allowed", Log::kFile, sample, {}, {"--set", "9", "--info", "one", "--allow-duplicate"},
       {}, {}, 0, 9, 10, sample + "00009 {D} one\r\n", true},
      {"blank lines at the end propose a number in the log", Log::kFile, "00001 a\r\n00002 b\r\n\r\n\r\n", {}, next, {},
       {}, 1, 65535, 65535, "00001 a\r\n00002 b\r\n\r\n\r\n"},
      {"last number 65534", Log::kFile, "65534 a\r\n", {}, next, {}, {}, 1, 65535, 65535, "65534 a\r\n"},
      {"65535 typed: refused as typed", Log::kFile, "00005 a\r\n", {}, {"--set", "65535"}, {}, {}, 64, 65535, 6,
       "00005 a\r\n"},
      {"byte-order mark", Log::kFile, "\xEF\xBB\xBF" "00001 a\r\n", {}, next, {}, {}, 0, 2, 3,
       "\xEF\xBB\xBF" "00001 a\r\n00002 {D} one\r\n"},
      {"a folder", Log::kDirectory, "", {}, next, {}, {}, 1, 65535, 65535, ""},
      {"unreadable", Log::kUnreadable, "00001 a\r\n", {}, next, {}, {}, 1, 65535, 65535, ""},
      {"missing, mode 0", Log::kMissing, "", {}, next, {"--mode", "0"}, {}, 1, 65535, 65535, ""},
      {"missing, mode 1 (not created)", Log::kMissing, "", {}, next, {"--mode", "1"}, {}, 1, 65535, 65535, ""},
      {"missing, mode 2", Log::kMissing, "", {}, next, {"--mode", "2"}, {}, 1, 65535, 65535, ""},
      {"missing, mode 0, --create-log", Log::kMissing, "", {}, next, {"--mode", "0", "--create-log"}, {}, 0, 1, 2,
       "00001 {D} one\r\n"},
      {"missing, mode 2, --create-log", Log::kMissing, "", {}, next, {"--mode", "2", "--create-log"}, {}, 0, 1, 2,
       "00001 {D} one\r\n"},
  };
  const std::string date = serialno::TodayShortDate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string path = folder.Path() + "/rig.serial";
    VaroProcess::Options env = Env();
    SimProcess a(c.simA), b({});
    if (c.kind == Log::kFile || c.kind == Log::kUnreadable) std::ofstream(path, std::ios::binary) << c.content;
    if (c.kind == Log::kDirectory) fs::create_directory(path);
    if (c.kind == Log::kUnreadable) {
      // Writable, not readable; root reads anything, so the runs are made as a user.
      ASSERT_EQ(chmod(path.c_str(), 0222), 0);
      if (geteuid() == 0) {
        env.runAs = 65534;
        ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
        for (const auto* sim : {&a, &b}) ASSERT_EQ(chown(sim->PortPath().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(config.Path().c_str(), 0777), 0);
      }
    }
    std::vector<std::string> runA = {"serial", "--port", a.PortPath(), "--log", path};
    runA.insert(runA.end(), c.first.begin(), c.first.end());
    runA.insert(runA.end(), c.both.begin(), c.both.end());
    VaroProcess::Options envA = env;
    if (c.roomLeft) envA.fileSizeLimit = fs::file_size(path) + *c.roomLeft;
    const auto ra = RunVaro(runA, envA);
    EXPECT_EQ(ra.exitCode, c.exitA) << ra.out;
    const auto stA = a.FinalState();
    EXPECT_EQ(stA["serial"], c.serialA) << ra.out;
    if (c.serialA == 65535) {
      // Refused before the device: only the check before the dialog wrote (nothing, a device without a number).
      EXPECT_TRUE(stA["writes"].empty()) << stA["writes"].dump();
    }
    if (c.kind == Log::kFile) {
      std::string expected = c.logAfterA;
      if (const auto at = expected.find("{D}"); at != std::string::npos) expected.replace(at, 3, date);
      EXPECT_EQ(Slurp(path), expected);
    } else if (c.kind == Log::kMissing && c.serialA == 65535) {
      EXPECT_FALSE(fs::exists(path));
    }

    std::vector<std::string> runB = {"serial", "--port", b.PortPath(), "--log", path, "--next", "--info", "two"};
    runB.insert(runB.end(), c.both.begin(), c.both.end());
    const auto rb = RunVaro(runB, env);
    const int serialB = b.FinalState()["serial"];
    EXPECT_EQ(serialB, c.serialB) << rb.out;
    EXPECT_EQ(rb.exitCode, serialB == 65535 ? 1 : 0) << rb.out;

    chmod(path.c_str(), 0644);
    const std::map<int, int> inLog = fs::is_regular_file(path) ? NumbersInLog(Slurp(path)) : std::map<int, int>{};
    const int serialA = stA["serial"];
    if (serialA != 65535 && serialB != 65535) {
      EXPECT_NE(serialA, serialB);
    }
    for (const int held : {serialA, serialB}) {
      if (held != 65535) {
        EXPECT_TRUE(inLog.count(held)) << held << " is in a device, not in the log:\n" << Slurp(path);
      }
    }
    if (!c.duplicateAllowed) {
      for (const auto& [n, lines] : inLog) EXPECT_EQ(lines, 1) << n << " is in the log " << lines << " times";
    }
  }
}

// Another station holds the log's lock: the run says it waits and goes on
// when the lock is let go; with no patience left it gives up with the reason,
// and the device keeps its number.
TEST_F(SerialCli, WaitsForALogAnotherStationHolds) {
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "00005 a\r\n";
  {
    SCOPED_TRACE("no patience");
    const serialno::SerialLogLock other(log);
    ASSERT_TRUE(other.Locked()) << other.Error();
    SimProcess sim({});
    const auto r = RunVaro({"serial", "--port", sim.PortPath(), "--next", "--log", log, "--log-wait", "0"}, Env());
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(log + " is in use by another program"), std::string::npos) << r.out;
    EXPECT_EQ(sim.FinalState()["serial"], 65535);  // none set
  }
  {
    SCOPED_TRACE("let go while waiting");
    auto other = std::make_unique<serialno::SerialLogLock>(log);
    ASSERT_TRUE(other->Locked()) << other->Error();
    SimProcess sim({});
    VaroProcess run({"serial", "--port", sim.PortPath(), "--next", "--log", log, "--log-wait", "600"}, Env());
    ASSERT_TRUE(run.WaitFor("is in use by another station; waiting up to 600 s", std::chrono::seconds(60)));
    other.reset();
    const auto r = run.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(sim.FinalState()["serial"], 6);
    EXPECT_EQ(Slurp(log).rfind("00005 a\r\n00006 ", 0), 0u) << Slurp(log);
  }
}

TEST_F(SerialCli, TwoStationsOnOneLogGetDifferentNumbers) {
  // 8 and 9 free (the fixture's 9 would be refused as already handed out).
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "00005 a\r\n00007 c\r\n";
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
