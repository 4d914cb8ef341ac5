// `varo update` as a script sees it: history lines on stdout, the exit code,
// JSON, and Ctrl+C cancelling the run.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

// Writes dir/fw.frm from the simulator's device config with only the bootloader speed changed;
// each call overwrites that same file. Image byte i is i cut to 8 bits, so it runs 0..255 and
// starts again at 0.
std::string WritePackage(const std::string& dir, std::size_t imageSize, std::int32_t bootSpeed = 115200) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderPortSpeed = bootSpeed;
  TDataBuf image(imageSize);
  for (std::size_t i = 0; i < imageSize; ++i) image[i] = static_cast<std::uint8_t>(i);
  return test::WritePackageFile(dir + "/fw.frm", c, "cli test", image);
}

// A running `varo update` with its stdout on a pipe.
// A folder for a child's user data and settings, made before the child starts.
struct OwnFolders {
  TempDir home;
  test::ChildProcess::Options Options() const {
    test::ChildProcess::Options o;
    // The child sees only these two variables from here, both under the temporary home, so its
    // default data and settings land in "data" and "config" there.
    o.env = {"XDG_DATA_HOME=" + home.Path() + "/data", "XDG_CONFIG_HOME=" + home.Path() + "/config"};
    return o;
  }
};

// `varo update` with its user's data and settings in a folder of its own: the
// production record it keeps by default is not the machine user's.
class UpdateProcess : private OwnFolders, public test::ChildProcess {
 public:
  // OwnFolders is listed before ChildProcess among the bases, so its TempDir is built first and
  // OwnFolders::Options() can name a folder that already exists when the child is started;
  // swapping the base order would hand the child paths of a folder not yet made.
  explicit UpdateProcess(std::vector<std::string> args)
      : ChildProcess(test::VaroCommand(Update(std::move(args))), OwnFolders::Options()) {}

 private:
  // Puts the subcommand first, so callers pass only the options that follow "update".
  static std::vector<std::string> Update(std::vector<std::string> args) {
    args.insert(args.begin(), "update");
    return args;
  }
};

// What a device that stays silent after the test package's reset command fails with.
std::string NoLoader(const std::string& port) {
  // The speeds and reset bytes match a package written by WritePackage at its default boot speed.
  // The text carries no "Error: " prefix: the JSON error field holds it bare, and history checks
  // add the prefix themselves.
  return port +
         " no bootloader answered after the reset command (AA 55 01 at 9600 baud) within 1000 ms at 115200 baud; "
         "check the package's reset command and speeds";
}

// getline drops each '\n', and a trailing newline adds no empty last element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(UpdateCommand, HistoryLinesAndExitCode) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 1000);
  struct Case {
    bool secondSilent;
    int exitCode;
  };
  // A silent second port makes the run exit 1, yet the first port must still be updated in both
  // cases.
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.secondSilent);
    SimProcess a({"--reset-key", "AA 55 01"});
    SimProcess b(c.secondSilent ? std::vector<std::string>{"--silent"} : std::vector<std::string>{"--reset-key", "AA 55 01"});
    UpdateProcess p({"--package", package, "--port", a.PortPath(), "--port", b.PortPath()});
    EXPECT_EQ(p.Finish(std::chrono::seconds(30)), c.exitCode);
    const auto lines = Lines(p.Output());
    ASSERT_FALSE(lines.empty());
    // Every stdout line starts with an "HH:MM:SS: " stamp of ten characters, which substr(10)
    // strips on the next check.
    const std::regex line(R"(\d\d:\d\d:\d\d: .*)");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(lines.front().substr(10), "Reset device...");
    // The no-bootloader error for the second port appears exactly when that port is the silent
    // one.
    EXPECT_EQ(p.Output().find("Error: " + NoLoader(b.PortPath())) != std::string::npos, c.secondSilent);
    EXPECT_EQ(a.FinalState()["outcome"], "success");
  }
}

// A device pulled out mid-transfer (its simulator closes the line after block
// 50): the port fails at once, naming the port, and the next port is updated.
// No frame time-out could end the transfer within the wait here.
TEST(UpdateCommand, UnpluggedPortEndsItsTransferAndTheNextPortIsUpdated) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.FrameTO = 600000;
  // Eighty 128-byte blocks, so a hangup after block 50 falls well inside the transfer; the
  // constant 0x5A fill lets ImageReceived be compared whole.
  const TDataBuf image(128 * 80, 0x5A);
  const std::string package = test::WritePackageFile(dir.Path() + "/fw.frm", c, "unplug test", image);
  SimProcess gone({"--reset-key", "AA 55 01", "--hangup-after", "50"}), next({"--reset-key", "AA 55 01"});
  UpdateProcess p({"--package", package, "--port", gone.PortPath(), "--port", next.PortPath(), "--json"});
  ASSERT_EQ(p.Finish(std::chrono::seconds(30)), 1) << p.Output();
  const auto j = nlohmann::json::parse(p.Output());
  ASSERT_EQ(j["ports"].size(), 2u);
  EXPECT_EQ(j["ports"][0]["ok"], false);
  EXPECT_EQ(j["ports"][1]["ok"], true);
  bool named = false;
  for (const auto& line : j["history"]) {
    const std::string text = line.get<std::string>();
    // Either form of failure line counts, as long as it names the unplugged port.
    named = named || ((text.find("Error: ") != std::string::npos || text.find("Cannot use port ") != std::string::npos) &&
                        text.find(gone.PortPath()) != std::string::npos);
  }
  EXPECT_TRUE(named) << j["history"].dump(1);
  EXPECT_EQ(next.FinalState()["outcome"], "success");
  EXPECT_EQ(next.ImageReceived(), image);
}

TEST(UpdateCommand, JsonOutcome) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 300);
  SimProcess good({"--reset-key", "AA 55 01"}), silent({"--silent"});
  // The silent port comes first, so the failed port is not the one reported as last_port.
  UpdateProcess p({"--package", package, "--port", silent.PortPath(), "--port", good.PortPath(), "--json"});
  // One port failed: the run failed, whichever port came last.
  ASSERT_EQ(p.Finish(std::chrono::seconds(30)), 1);
  const auto j = nlohmann::json::parse(p.Output());
  EXPECT_EQ(j["exit_code"], 1);
  EXPECT_EQ(j["verdict"], "failed");
  EXPECT_EQ(j["last_port"], good.PortPath());
  ASSERT_EQ(j["ports"].size(), 2u);
  EXPECT_EQ(j["ports"][0]["ok"], false);
  // The JSON error field is the bare NoLoader text, with no "Error: " before it.
  EXPECT_EQ(j["ports"][0]["error"], NoLoader(silent.PortPath()));
  EXPECT_EQ(j["ports"][1]["ok"], true);
}

// A lost answer or a garbled byte costs a resend, not the unit: the device
// holds the whole image, once, and the run says so.
TEST(UpdateCommand, UpdateRidesOutLineNoise) {
  TempDir dir;
  // Forty blocks; the local image repeats WritePackage's byte pattern so the bytes the simulator
  // received can be compared with it.
  const std::string package = WritePackage(dir.Path(), 128 * 40);
  TDataBuf image(128 * 40);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  // Each entry is a set of simulator options that injects one kind of line fault; the run must
  // still exit 0 with the image delivered exactly.
  const std::vector<std::vector<std::string>> faults = {
      {"--drop-ack", "10"},
      {"--corrupt", "0.001", "--seed", "7"},
      {"--corrupt", "0.004", "--corrupt-in", "0.004", "--seed", "3"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.front() + " " + fault[1]);
    std::vector<std::string> args = {"--reset-key", "AA 55 01"};
    args.insert(args.end(), fault.begin(), fault.end());
    SimProcess sim(args);
    UpdateProcess p({"--package", package, "--port", sim.PortPath(), "--json"});
    // Resends lengthen the run, so this wait is twice that of the other tests.
    ASSERT_EQ(p.Finish(std::chrono::seconds(60)), 0) << p.Output();
    const auto j = nlohmann::json::parse(p.Output());
    EXPECT_EQ(j["verdict"], "every port updated") << j.dump(1);
    EXPECT_EQ(j["ports"][0]["ok"], true);
    EXPECT_EQ(sim.FinalState()["outcome"], "success");
    EXPECT_EQ(sim.ImageReceived(), image);
  }
}

// A device whose closing report is not "update success." was not updated.
TEST(UpdateCommand, DeviceReportingFailureFailsTheRun) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 300);
  // A failure report must fail the run the same way whether ports are updated one by one or all at
  // once.
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "at once" : "one by one");
    SimProcess sim({"--reset-key", "AA 55 01", "--report-fail"});
    std::vector<std::string> args = {"--package", package, "--port", sim.PortPath(), "--json"};
    if (parallel) args.push_back("--parallel");
    UpdateProcess p(args);
    ASSERT_EQ(p.Finish(std::chrono::seconds(30)), 1) << p.Output();
    const auto j = nlohmann::json::parse(p.Output());
    EXPECT_EQ(j["exit_code"], 1);
    EXPECT_EQ(j["verdict"], "failed");
    ASSERT_EQ(j["ports"].size(), 1u);
    EXPECT_EQ(j["ports"][0]["ok"], false);
    EXPECT_EQ(j["ports"][0]["report"], "update fail.");
    EXPECT_EQ(j["ports"][0]["error"], "Error!!! Update interrupted");
    // The history says what the device said, and no error of the program.
    std::vector<std::string> texts;
    // substr(10) removes the time stamp of each history line.
    for (const auto& line : j["history"]) texts.push_back(line.get<std::string>().substr(10));
    // In a parallel run the device's own lines carry the port name and ": ", while the closing
    // advice line has no prefix in either mode.
    const std::string prefix = parallel ? sim.PortPath() + ": " : "";
    // Only the last three history lines are compared: the device's report, the interruption, then
    // the advice to power-cycle.
    const std::vector<std::string> tail(texts.end() - 3, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{prefix + "update fail.", prefix + "Error!!! Update interrupted",
                                              "The device at " + sim.PortPath() +
                                                  " may be left waiting in its bootloader: switch its power off and "
                                                  "on, then update it again"}));
    // No history line may carry "Error: ", which marks an error of the program itself.
    for (const auto& t : texts) EXPECT_EQ(t.find("Error: "), std::string::npos) << t;
    EXPECT_EQ(sim.FinalState()["outcome"], "fail");
  }
}

// Names of ports as a script may pass them: one device is one port, and the
// run one by one and the run at once give the same verdict.
TEST(UpdateCommand, PortNameSetsGiveOneVerdictOneByOneAndAtOnce) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 300);
  // kEmpty stands for an empty port name.
  enum Sim { kA, kLinkA, kSilent, kC, kEmpty };
  struct Case {
    const char* name;
    std::vector<Sim> ports;
    int exitCode;
    std::vector<std::pair<Sim, bool>> outcome;  // the JSON's ports, every name given: name and ok
    int updatesOfA;
  };
  // A repeated name, or a link to a pty already listed, is one device: only the first name is
  // updated and the later one is reported not ok without failing the run. An empty name refuses
  // the whole run, so A is never updated.
  const Case cases[] = {
      {"one name twice", {kA, kA}, 0, {{kA, true}, {kA, false}}, 1},
      {"a name and its link", {kA, kLinkA}, 0, {{kA, true}, {kLinkA, false}}, 1},
      {"the link first", {kLinkA, kA}, 0, {{kLinkA, true}, {kA, false}}, 1},
      {"good, silent, good", {kA, kSilent, kC}, 1, {{kA, true}, {kSilent, false}, {kC, true}}, 1},
      {"an empty name", {kA, kEmpty}, 1, {{kA, false}, {kEmpty, false}}, 0},
  };
  for (const auto& c : cases) {
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (parallel ? ", at once" : ", one by one"));
      SimProcess a({"--reset-key", "AA 55 01"}), silent({"--silent"}), third({"--reset-key", "AA 55 01"});
      // The path is reused on every pass, and create_symlink throws if it already exists, hence
      // the remove first.
      const std::string link = dir.Path() + "/usb-Varo_Adapter_A-if00-port0";
      std::filesystem::remove(link);
      std::filesystem::create_symlink(a.PortPath(), link);
      // kEmpty breaks out of the switch and yields an empty string.
      const auto name = [&](Sim s) {
        switch (s) {
          case kA: return a.PortPath();
          case kLinkA: return link;
          case kSilent: return silent.PortPath();
          case kC: return third.PortPath();
          case kEmpty: break;
        }
        return std::string();
      };
      std::vector<std::string> args = {"--package", package, "--json"};
      for (const Sim s : c.ports) {
        args.push_back("--port");
        args.push_back(name(s));
      }
      if (parallel) args.push_back("--parallel");
      UpdateProcess p(args);
      ASSERT_EQ(p.Finish(std::chrono::seconds(30)), c.exitCode) << p.Output();
      // Every name given is there: a second name of one device, and every
      // port of a run refused before anything ran, as not started.
      const auto j = nlohmann::json::parse(p.Output());
      nlohmann::json want = nlohmann::json::array();
      for (const auto& [s, ok] : c.outcome) want.push_back({{"port", name(s)}, {"ok", ok}});
      nlohmann::json got = nlohmann::json::array();
      for (const auto& port : j["ports"]) got.push_back({{"port", port["port"]}, {"ok", port["ok"]}});
      EXPECT_EQ(got, want);
      EXPECT_EQ(j["exit_code"], c.exitCode);
      // Only in runs that exit 0, every port after the first must be "not started": those are the
      // second names of device A.
      for (std::size_t i = 1; i < j["ports"].size() && c.exitCode == 0; ++i)
        EXPECT_EQ(j["ports"][i]["outcome"], "not started");
      const auto st = a.FinalState();
      // A is reset and updated once at most, however many names point at it.
      EXPECT_EQ(st["updates"], c.updatesOfA);
      EXPECT_EQ(st["resets"], c.updatesOfA);
    }
  }
}

TEST(UpdateCommand, MissingPackageFailsWithoutTouchingTheDevice) {
  TempDir dir;
  SimProcess sim({"--reset-key", "AA 55 01"});
  UpdateProcess p({"--package", dir.Path() + "/missing.frm", "--port", sim.PortPath()});
  EXPECT_EQ(p.Finish(std::chrono::seconds(30)), 1);
  // The failure line names the missing file followed by " - ".
  EXPECT_NE(p.Output().find(dir.Path() + "/missing.frm - "), std::string::npos) << p.Output();
  // No reset reached the device, so the package is checked before any port is touched.
  EXPECT_EQ(sim.FinalState()["resets"], 0);
}

TEST(UpdateCommand, InterruptCancelsTheRun) {
  TempDir dir;
  // At 9600 baud the 200 blocks would take about half a minute.
  const std::string package = WritePackage(dir.Path(), 128 * 200, 9600);
  // Only a is given --pace; b is expected never to be reset at all.
  SimProcess a({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  SimProcess b({"--reset-key", "AA 55 01", "--boot-speed", "9600"});
  UpdateProcess p({"--package", package, "--port", a.PortPath(), "--port", b.PortPath()});
  // Waiting for the transfer to start makes SIGINT arrive mid-update rather than during the reset.
  ASSERT_TRUE(p.WaitFor("Updating data...", std::chrono::seconds(10))) << p.Output();
  p.Signal(SIGINT);
  // Five seconds is far below the half minute the transfer would take, so a pass shows the run
  // ended early.
  EXPECT_EQ(p.Finish(std::chrono::seconds(5)), 1);
  EXPECT_NE(p.Output().find("Error: Cancel operation"), std::string::npos) << p.Output();
  EXPECT_EQ(b.FinalState()["resets"], 0);  // Ctrl+C is Cancel: no further port
}

TEST(UpdateCommand, ParallelJsonOneObjectPerPort) {
  TempDir dir;
  // 385 bytes make four blocks, the last holding one byte, which matches the expected "blocks" of
  // 4 for each updated port.
  const std::string package = WritePackage(dir.Path(), 128 * 3 + 1);
  // Per the expected values below, c's option costs exactly one resend while a needs none.
  SimProcess a({"--reset-key", "AA 55 01"}), silent({"--silent"}), c({"--reset-key", "AA 55 01", "--nak-first", "1"});
  UpdateProcess p({"--package", package, "--parallel", "--json", "--port", a.PortPath(), "--port", silent.PortPath(),
                   "--port", c.PortPath()});
  ASSERT_EQ(p.Finish(std::chrono::seconds(30)), 1);
  const auto j = nlohmann::json::parse(p.Output());
  EXPECT_EQ(j["exit_code"], 1);
  EXPECT_EQ(j["verdict"], "failed");
  ASSERT_EQ(j["ports"].size(), 3u);
  struct Want {
    std::string port;
    bool ok;
    // Held as JSON so nullptr compares equal to the null error of a port that succeeded.
    nlohmann::json error;
    int blocks, resends;
  };
  const Want want[] = {{a.PortPath(), true, nullptr, 4, 0},
                       {silent.PortPath(), false, NoLoader(silent.PortPath()), 0, 0},
                       {c.PortPath(), true, nullptr, 4, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& port = j["ports"][i];
    SCOPED_TRACE(port.dump());
    EXPECT_EQ(port["port"], want[i].port);
    EXPECT_EQ(port["ok"], want[i].ok);
    EXPECT_EQ(port["error"], want[i].error);
    EXPECT_EQ(port["blocks"], want[i].blocks);
    EXPECT_EQ(port["resends"], want[i].resends);
    // Every port reports a positive time, including the silent one that sent no block.
    EXPECT_GT(port["seconds"].get<double>(), 0);
  }
  EXPECT_EQ(a.FinalState()["outcome"], "success");
  EXPECT_EQ(c.FinalState()["outcome"], "success");
}

TEST(UpdateCommand, ParallelInterruptCancelsEveryPort) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 128 * 200, 9600);
  SimProcess a({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  SimProcess b({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  UpdateProcess p({"--package", package, "--parallel", "--port", a.PortPath(), "--port", b.PortPath()});
  // Both ports must have reached the transfer before the interrupt, so each one is cancelled
  // mid-update.
  ASSERT_TRUE(p.WaitFor(a.PortPath() + ": Updating data...", std::chrono::seconds(10))) << p.Output();
  ASSERT_TRUE(p.WaitFor(b.PortPath() + ": Updating data...", std::chrono::seconds(10))) << p.Output();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Finish(std::chrono::seconds(10)), 1);
  for (const auto* sim : {&a, &b}) {
    // In a parallel run each port's cancel line carries its own port prefix.
    EXPECT_NE(p.Output().find(sim->PortPath() + ": Error: Cancel operation"), std::string::npos) << p.Output();
  }
  // Neither device may end with a success outcome after the interrupt.
  EXPECT_NE(a.FinalState()["outcome"], "success");
  EXPECT_NE(b.FinalState()["outcome"], "success");
}

}  // namespace
}  // namespace varo
