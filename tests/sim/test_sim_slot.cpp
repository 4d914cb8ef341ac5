// The simulator standing at a fixture's slot: its link comes and goes with it,
// and a swap puts a fresh device behind a port that stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "child_process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_port.h"

namespace varo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Register 2 read (old protocol) and the simulator's answers to it.
constexpr char kReadSerial[] = "7E 08 02 F6 7E";
constexpr char kSerialNone[] = "7E 07 02 04 FF FF F5 7E";
constexpr char kWrite126[] = "7E 07 02 04 7D 3E 00 75 7E";
constexpr char kWriteAcked[] = "7E 82 07 02 00 75 7E";

std::string Ask(TestPort& port, const std::string& request, std::size_t expected) {
  port.Write(Hex(request));
  return ToHex(port.Read(expected, 3s));
}

TEST(SimSlot, LinkLeadsToThePtyWhileTheSimulatorRuns) {
  TempDir dir;
  const std::string link = dir.Path() + "/slot-A";
  {
    SimProcess sim({"--link", link});
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), sim.PortPath());
    TestPort port(link);
    EXPECT_EQ(Ask(port, kReadSerial, Hex(kSerialNone).size()), ToHex(Hex(kSerialNone)));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link outlived the simulator";
}

TEST(SimSlot, RefusesALinkThatIsAlreadyThere) {
  TempDir dir;
  const std::string link = dir.Path() + "/slot-A";
  SimProcess first({"--link", link});
  ChildProcess::Options options;
  options.mergeStderr = true;
  ChildProcess second(VaroCommand({"sim", "--link", link}), options);
  EXPECT_EQ(second.Finish(10s), 1);
  EXPECT_NE(second.Output().find("cannot make the link " + link), std::string::npos) << second.Output();
  // The first device's link is not the second's to remove.
  EXPECT_EQ(fs::read_symlink(link).string(), first.PortPath());
}

TEST(SimSlot, SwapSilencesThePortThenAFreshDeviceAnswers) {
  SimProcess sim({"--swap-silence", "1.5"});
  TestPort port(sim.PortPath());
  ASSERT_EQ(Ask(port, kWrite126, Hex(kWriteAcked).size()), ToHex(Hex(kWriteAcked)));

  kill(sim.Pid(), SIGUSR2);
  // The state written after the swap signal shows the port without a device.
  EXPECT_FALSE(sim.State()["present"].get<bool>());
  port.Write(Hex(kReadSerial));
  EXPECT_TRUE(port.ReadUntilQuiet(300ms).empty()) << "a pulled device answered";

  nlohmann::json st;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    port.ReadUntilQuiet(100ms);  // waits for the device, and drops what the silence left
    st = sim.State();
  } while (st["swaps"] == 0 && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(st["swaps"], 1);
  EXPECT_TRUE(st["present"].get<bool>());
  EXPECT_EQ(st["mode"], "firmware");
  // The fresh device has no serial number: the one written went with the old.
  EXPECT_EQ(Ask(port, kReadSerial, Hex(kSerialNone).size()), ToHex(Hex(kSerialNone)));
}

// Started by hand, the simulator says on standard error that it is ready and
// how to stop it; its standard output stays the one path a script reads.
TEST(SimSlot, SaysItIsReadyAndHowToStopIt) {
  TempDir dir;
  const std::string err = dir.Path() + "/err";
  std::string line;
  for (const auto& a : VaroCommand({"sim"})) line += "'" + a + "' ";
  ChildProcess sim({"/bin/sh", "-c", "exec " + line + "2>" + err}, {});
  ASSERT_TRUE(sim.WaitFor("\n", 10s));
  const std::string port = sim.Output().substr(0, sim.Output().find('\n'));
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Finish(10s), 0);
  EXPECT_EQ(sim.Output(), port + "\n");
  std::ifstream in(err);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_search(said, std::regex("sim: ready: VARO-DEMO 1\\.00 at " + port +
                                                 "; Ctrl\\+C or kill [0-9]+ stops it\n")))
      << said;
}

}  // namespace
}  // namespace varo::test
