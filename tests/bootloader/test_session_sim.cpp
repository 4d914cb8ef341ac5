// The bootloader session against the simulated device (`varo sim`) on a pty.
// A pty keeps no parity bit, so only the speeds of the line can be checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/UnitHexTransl.h"
#include "sim_process.h"
#include "test_package.h"

namespace varo::bootloader {
namespace {

using test::SimProcess;
using test::Padded;

TDataBuf Image(std::size_t n) {
  TDataBuf b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  return b;
}

struct Result {
  std::vector<std::string> messages;
  std::string error;  // empty: returned normally
  bool aborted = false;
};

Result Send(BootloaderSession& s, const FirmwareJob& job) {
  Result r;
  s.SetMessageHook([&](const std::string& t) { r.messages.push_back(t); });
  try {
    s.SendFirmware(job);
  } catch (const EAbort& e) {
    r.aborted = true;
    r.error = e.what();
  } catch (const Exception& e) {
    r.error = e.what();
  }
  s.SetMessageHook({});
  return r;
}

// What a session whose reset command restarted nothing says after the port.
const std::string kNoLoader =
    " no bootloader answered after the reset command (AA 55 01 at 9600 baud) within 1000 ms at 115200 baud; check "
    "the package's reset command and speeds";

FirmwareJob Job(const std::string& port, TDataBuf image, std::uint32_t deviceSpeed = 9600,
                std::uint8_t parity = 0, std::int32_t bootSpeed = 115200) {
  FirmwareJob j;
  j.portName = port;
  j.bootSpeed = bootSpeed;
  j.bootTimeoutMs = 1000;
  j.frameTimeoutMs = 800;
  j.identity = "VARO-BOOT";
  j.image = std::move(image);
  j.resetCommand = {0xAA, 0x55, 0x01};
  j.deviceSettings = LoaderDCB(deviceSpeed);
  j.deviceSettings.parity = parity;
  return j;
}

TEST(SessionWithSim, ResetAtDeviceSettingsBlocksAtBootSpeed) {
  struct Case {
    std::uint32_t deviceSpeed;
    std::uint8_t parity;
    std::int32_t bootSpeed;
    std::size_t size;
  };
  const Case cases[] = {{9600, 0, 115200, 5000},
                        {19200, 1, 57600, 129},
                        {4800, 2, 115200, 300},
                        {38400, 4, 230400, 128 * 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceSpeed);
    SimProcess sim({"--reset-key", "AA 55 01", "--speed", std::to_string(c.deviceSpeed), "--parity",
                    std::to_string(c.parity), "--boot-speed", std::to_string(c.bootSpeed)});
    BootloaderSession s;
    const TDataBuf image = Image(c.size);
    const Result r = Send(s, Job(sim.PortPath(), image, c.deviceSpeed, c.parity, c.bootSpeed));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.messages.front(), "Reset device...");
    EXPECT_EQ(r.messages.back(), "Update success");
    EXPECT_EQ(sim.ImageReceived(), Padded(image));
    const auto st = sim.FinalState();
    EXPECT_EQ(st["resets"], 1);
    EXPECT_EQ(st["reset_line"]["speed"], c.deviceSpeed);
    EXPECT_EQ(st["block_line"]["speed"], c.bootSpeed);
    EXPECT_EQ(st["outcome"], "success");
  }
}

// The session purges the line before the reset, not after, and listens at the
// loader's speed as soon as the reset has left the wire: the login of a device
// that restarts within the settle is seen as well as that of one taking a
// moment.
TEST(SessionWithSim, IdentityIsSeenHoweverSoonTheDeviceAnnounces) {
  struct Case {
    const char* bootDelayMs;
    const char* found;
  };
  // 20 and 35 ms fall inside the settle, well clear of the reset's own few
  // milliseconds on the wire.
  const Case cases[] = {{"400", "Device found: VARO-BOOT"}, {"35", "Device found: VARO-BOOT"},
                        {"20", "Device found: VARO-BOOT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bootDelayMs);
    SimProcess sim({"--reset-key", "AA 55 01", "--login", "VARO-BOOT", "--login-every", "0", "--boot-delay",
                    c.bootDelayMs});
    BootloaderSession s;
    const Result r = Send(s, Job(sim.PortPath(), Image(300)));
    ASSERT_EQ(r.error, "");
    EXPECT_NE(std::find(r.messages.begin(), r.messages.end(), std::string(c.found)), r.messages.end());
    EXPECT_EQ(r.messages.back(), "Update success");
  }
}

// Judged by the lines in force when the device heard the program, not by
// every line the simulator sampled: opening a port puts it raw at whatever
// speed it had before its settings come.
TEST(SessionWithSim, EmptyResetCommandKeepsTheBootSettings) {
  SimProcess sim({"--start-in-bootloader", "--speed", "9600", "--boot-speed", "115200", "--wake", "WAKE", "--strict-speed"});
  BootloaderSession s;
  FirmwareJob job = Job(sim.PortPath(), Image(1000));
  job.resetCommand.clear();
  job.wake = "WAKE";
  const Result r = Send(s, job);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), "Reset device..."), 0);
  const auto st = sim.FinalState();
  EXPECT_EQ(st["resets"], 0);
  EXPECT_GE(st["wakes_seen"].get<int>(), 1);  // heard at the boot speed: the strict device drops the rest
  EXPECT_EQ(st["block_line"]["speed"], 115200);
  EXPECT_EQ(st["block_line"]["raw"], true);
  ASSERT_EQ(st["blocks"].size(), 8u);
  for (const auto& block : st["blocks"]) EXPECT_EQ(block["speed"], 115200) << block.dump();
  // The device's own settings never came into force.
  for (const auto& line : st["lines_seen"]) EXPECT_NE(line["speed"], 9600) << line.dump();
  EXPECT_EQ(sim.ImageReceived(), Padded(Image(1000)));
}

TEST(SessionWithSim, DeviceFaults) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;       // "" : returns normally
    std::string lastMessage;
    int repeats;
  };
  const Case cases[] = {
      {{"--nak-first", "1"}, "", "Update success", 1},
      {{"--nak-first", "10"}, "", "Update success", 10},
      {{"--nak-first", "11"}, " write error Frame 1", "repeat ", 10},
      {{"--c-instead-of-ack", "11"}, "", "Update success", 0},
      // The repeat is acknowledged without being stored twice: the image below is whole.
      {{"--c-instead-of-ack", "12"}, "", "Update success", 1},
      {{"--drop-ack", "2"}, "", "Update success", 1},
      {{"--report-fail"}, "", "Error!!! Update interrupted", 0},
      {{"--silent"}, "PORT" + kNoLoader, "Invalid command", 0},
      {{"--ignore-reset"}, "PORT" + kNoLoader, "Invalid command", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.front());
    std::vector<std::string> args = {"--reset-key", "AA 55 01"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    SimProcess sim(args);
    BootloaderSession s;
    const Result r = Send(s, Job(sim.PortPath(), Image(128 * 3)));
    std::string error = c.error;
    if (error.rfind("PORT", 0) == 0) error = sim.PortPath() + error.substr(4);
    EXPECT_EQ(r.error, error);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back(), c.lastMessage);
    EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), "repeat "), c.repeats);
    if (c.lastMessage == "Update success") {
      EXPECT_EQ(sim.ImageReceived(), Padded(Image(128 * 3)));
    }
  }
}

// A line that garbles bytes both ways: every block and the report get through
// in the end, and what the device holds is the image, once.
TEST(SessionWithSim, NoisyLineStillDeliversTheWholeImage) {
  const char* seeds[] = {"1", "2", "3"};
  for (const char* seed : seeds) {
    SCOPED_TRACE(seed);
    SimProcess sim({"--reset-key", "AA 55 01", "--corrupt", "0.003", "--corrupt-in", "0.003", "--seed", seed});
    BootloaderSession s;
    const Result r = Send(s, Job(sim.PortPath(), Image(128 * 20)));
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.messages.back(), "Update success");
    EXPECT_GE(std::count(r.messages.begin(), r.messages.end(), "repeat "), 1);
    EXPECT_EQ(sim.ImageReceived(), Padded(Image(128 * 20)));
    const auto st = sim.FinalState();
    EXPECT_GT(st["bytes_corrupted"].get<int>() + st["bytes_corrupted_in"].get<int>(), 0);
    EXPECT_EQ(st["outcome"], "success");
  }
}

TEST(SessionWithSim, HangUpMidTransferGivesAnErrorAndNoHang) {
  SimProcess sim({"--reset-key", "AA 55 01", "--hangup-after", "3"});
  BootloaderSession s;
  FirmwareJob job = Job(sim.PortPath(), Image(128 * 20));
  job.frameTimeoutMs = 60000;
  auto done = std::async(std::launch::async, [&] { return Send(s, job); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Result r = done.get();
  // Block 4 either cannot be written or is never answered.
  EXPECT_TRUE(r.error == "Frame 4 ACK time out \r\n" || r.error == sim.PortPath() + " write error ") << r.error;
  const std::string prefix = "Ошибка при доступе к порту " + sim.PortPath() + "\r";
  EXPECT_EQ(std::count_if(r.messages.begin(), r.messages.end(),
                          [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }),
            1);
}

TEST(SessionWithSim, CancelDuringAPacedTransfer) {
  // At 9600 baud each block takes about 140 ms on the line.
  SimProcess sim({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  BootloaderSession s;
  std::atomic<double> progress{0};
  s.SetProgressHook([&](double v) { progress = v; });
  FirmwareJob job = Job(sim.PortPath(), Image(128 * 200), 9600, 0, 9600);
  auto done = std::async(std::launch::async, [&] { return Send(s, job); });
  while (!(progress.load() > 0.0 && progress.load() < 1.0) &&
         done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
  }
  s.RequestCancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Result r = done.get();
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.error, "Cancel operation");
  EXPECT_EQ(progress.load(), 1.0);
  EXPECT_LT(sim.FinalState()["blocks_received"].get<int>(), 200);
}

}  // namespace
}  // namespace varo::bootloader
