// The simulator standing at a fixture's slot: its link comes and goes with it,
// and a swap puts a fresh device behind a port that stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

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

}  // namespace
}  // namespace varo::test
