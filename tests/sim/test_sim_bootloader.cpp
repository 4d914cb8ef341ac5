// The simulator's bootloader against hand-built XMODEM-CRC blocks.
#include <gtest/gtest.h>

#include "sim_process.h"
#include "test_port.h"

namespace varo::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kSOH = 0x01, kEOT = 0x04, kACK = 0x06, kNAK = 0x15, kCAN = 0x18, kC = 0x43;

// CRC-16/XMODEM, written out here so that the test does not lean on the
// simulator's own CRC code.
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

TEST(Crc16Xmodem, CheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
}

std::vector<std::uint8_t> Payload(int seed) {
  std::vector<std::uint8_t> data(128);
  for (int i = 0; i < 128; ++i) data[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return data;
}

std::vector<std::uint8_t> Block(std::uint8_t number, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> b{kSOH, number, static_cast<std::uint8_t>(~number)};
  b.insert(b.end(), data.begin(), data.end());
  const std::uint16_t crc = Crc16Xmodem(data.data(), data.size());
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return b;
}

enum class Send { kBlock1, kBlock2, kBlock3, kBlock1BadCrc, kBlock1BadComplement, kEot };

struct Step {
  Send send;
  std::vector<std::uint8_t> reply;  // exact answer; empty: none within the quiet time
};

struct BootCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<Step> steps;
  std::string report;       // text after the ACK of EOT
  int blocksReceived;       // blocks stored
  int naks;
  int resends;
};

const std::vector<std::uint8_t> kAck{kACK};
const std::vector<std::uint8_t> kNak{kNAK};
const std::vector<std::uint8_t> kNone{};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

const BootCase kBootCases[] = {
    {"TwoBlocks", {}, {{Send::kBlock1, kAck}, {Send::kBlock2, kAck}, {Send::kEot, kAck}},
     "update success.\r\n", 2, 0, 0},
    {"TwoBlocksPaced", {"--pace"}, {{Send::kBlock1, kAck}, {Send::kBlock2, kAck}, {Send::kEot, kAck}},
     "update success.\r\n", 2, 0, 0},
    {"NakFirstTwo", {"--nak-first", "2"},
     {{Send::kBlock1, kNak}, {Send::kBlock1, kNak}, {Send::kBlock1, kAck}, {Send::kBlock2, kAck}, {Send::kEot, kAck}},
     "update success.\r\n", 2, 2, 0},
    {"BadCrcRefused", {},
     {{Send::kBlock1BadCrc, kNak}, {Send::kBlock1, kAck}, {Send::kEot, kAck}}, "update success.\r\n", 1, 1, 0},
    {"BadComplementRefused", {},
     {{Send::kBlock1BadComplement, kNak}, {Send::kBlock1, kAck}, {Send::kEot, kAck}}, "update success.\r\n", 1, 1, 0},
    {"RepeatedBlockAckedNotStoredTwice", {},
     {{Send::kBlock1, kAck}, {Send::kBlock1, kAck}, {Send::kBlock2, kAck}, {Send::kEot, kAck}},
     "update success.\r\n", 2, 0, 1},
    {"CInsteadOfAck", {"--c-instead-of-ack", "2"},
     {{Send::kBlock1, {kC, kC, kACK}}, {Send::kBlock2, kAck}, {Send::kEot, kAck}}, "update success.\r\n", 2, 0, 0},
    {"DropAck", {"--drop-ack", "1"},
     {{Send::kBlock1, kNone}, {Send::kBlock1, kAck}, {Send::kBlock2, kAck}, {Send::kEot, kAck}},
     "update success.\r\n", 2, 0, 1},
    {"ReportFail", {"--report-fail"}, {{Send::kBlock1, kAck}, {Send::kEot, kAck}}, "update fail.\r\n", 1, 0, 0},
    {"EotAfterRefusedBlockFails", {}, {{Send::kBlock1, kAck}, {Send::kBlock1BadCrc, kNak}, {Send::kEot, kAck}},
     "update fail.\r\n", 1, 1, 0},
    {"MissingBlockFails", {}, {{Send::kBlock1, kAck}, {Send::kBlock3, kNak}, {Send::kEot, kAck}},
     "update fail.\r\n", 1, 1, 0},
    {"EmptyImage", {}, {{Send::kEot, kAck}}, "update success.\r\n", 0, 0, 0},
};

std::vector<std::uint8_t> Bytes(Send s) {
  switch (s) {
    case Send::kBlock1: return Block(1, Payload(1));
    case Send::kBlock2: return Block(2, Payload(2));
    case Send::kBlock3: return Block(3, Payload(3));
    case Send::kBlock1BadCrc: {
      auto b = Block(1, Payload(1));
      b[132] ^= 0x01;
      return b;
    }
    case Send::kBlock1BadComplement: {
      auto b = Block(1, Payload(1));
      b[2] ^= 0x80;
      return b;
    }
    case Send::kEot: return {kEOT};
  }
  return {};
}

// Waits for a "C" of the bootloader, so that the next one is 100 ms away. The
// login text may still be on its way when the port opens; it is passed over.
// Sent before the port had its speed, it arrives as noise, which may hold a
// "C": the second "C" is a true one, alone.
void AwaitC(TestPort& port) {
  // Input only: what was just written must still reach the simulator.
  port.DiscardInput();
  for (int seen = 0; seen < 2;) {
    const auto c = port.Read(1, 3s);
    ASSERT_EQ(c.size(), 1u) << "no \"C\" from the bootloader";
    if (c[0] == kC) ++seen;
  }
}

class Bootloader : public ::testing::TestWithParam<BootCase> {};

TEST_P(Bootloader, AnswersEveryBlock) {
  const auto& c = GetParam();
  auto args = c.args;
  args.push_back("--start-in-bootloader");
  SimProcess sim(args);
  TestPort port(sim.PortPath(), B115200);
  AwaitC(port);
  std::string report;
  for (const auto& step : c.steps) {
    port.Write(Bytes(step.send));
    if (step.reply.empty()) {
      EXPECT_TRUE(port.ReadUntilQuiet(300ms).empty());
      continue;
    }
    const auto reply = port.Read(step.reply.size(), 3s);
    EXPECT_EQ(ToHex(reply), ToHex(step.reply));
    if (step.send == Send::kEot) {
      const auto text = port.ReadUntilQuiet(200ms);
      report.assign(text.begin(), text.end());
    }
  }
  EXPECT_EQ(report, c.report);

  const auto st = sim.FinalState();
  EXPECT_EQ(st["blocks_received"], c.blocksReceived);
  EXPECT_EQ(st["naks_sent"], c.naks);
  EXPECT_EQ(st["resends_seen"], c.resends);
  EXPECT_EQ(st["outcome"], c.report == "update success.\r\n" ? "success" : "fail");
  EXPECT_EQ(st["mode"], "firmware");  // the firmware runs again after EOT
  EXPECT_EQ(st["image_size"], 128 * c.blocksReceived);
  std::vector<std::uint8_t> expected;
  for (int i = 1; i <= c.blocksReceived; ++i) {
    const auto p = Payload(i);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  EXPECT_EQ(sim.ImageReceived(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sim, Bootloader, ::testing::ValuesIn(kBootCases),
                         [](const auto& info) { return info.param.name; });

// The firmware runs at the bootloader's speed here, so that one port setting
// hears both (the sim models the line speed).
TEST(BootloaderAnnouncement, LoginThenCAndWakeTextsCounted) {
  SimProcess sim({"--reset-key", "AA 55", "--login", "LOADER", "--wake", "WAKE", "--speed", "115200"});
  TestPort port(sim.PortPath(), B115200);
  port.Write(Hex("AA 55"));
  const auto got = port.Read(8 + 3, 3s);
  EXPECT_EQ(std::string(got.begin(), got.end()), "LOADER\r\nCCC");
  port.Write("xWAKEyyWAKE");
  EXPECT_EQ(port.Read(1, 3s), std::vector<std::uint8_t>{kC});  // still waiting
  const auto st = sim.FinalState();
  EXPECT_EQ(st["wakes_seen"], 2);
  EXPECT_EQ(st["mode"], "bootloader");
  EXPECT_GE(st["c_sent"].get<int>(), 4);
}

TEST(BootloaderAnnouncement, RestartDelayKeepsTheLoginPastAnEarlyPurge) {
  // An updater purges its line right after the reset command; a device that
  // takes a moment to restart announces itself only after that.
  SimProcess sim({"--reset-key", "AA 55", "--login", "LOADER", "--boot-delay", "300", "--speed", "115200"});
  TestPort port(sim.PortPath(), B115200);
  port.Write(Hex("AA 55"));
  port.DiscardInput();
  const auto got = port.Read(8 + 3, 3s);
  EXPECT_EQ(std::string(got.begin(), got.end()), "LOADER\r\nCCC");
}

TEST(BootloaderAnnouncement, SilentSendsNothing) {
  SimProcess sim({"--start-in-bootloader", "--silent"});
  TestPort port(sim.PortPath(), B115200);
  EXPECT_TRUE(port.ReadUntilQuiet(400ms).empty());
  EXPECT_EQ(sim.FinalState()["mode"], "bootloader");
}

TEST(BootloaderFaults, HangUpAfterBlock) {
  SimProcess sim({"--start-in-bootloader", "--hangup-after", "1"});
  TestPort port(sim.PortPath(), B115200);
  AwaitC(port);
  port.Write(Bytes(Send::kBlock1));
  EXPECT_EQ(port.Read(1, 3s), kAck);
  EXPECT_TRUE(port.Read(1, 3s).empty());
  EXPECT_TRUE(port.HungUp());
  EXPECT_EQ(sim.FinalState()["blocks_received"], 1);
}

// The built-in package's reset command, sent at the firmware's 9600, reaches
// a bootloader that already waits at 115200 as noise: never its 01 as the
// start of a block. With --any-speed it is taken as one, and the first true
// block then fails. (A silent device: nothing it sends comes back as an echo
// before the port is raw, so the bytes it reads are the test's alone.)
TEST(BootloaderLine, WaitingBootloaderDoesNotHearTheFirmwareSpeed) {
  for (const bool anySpeed : {false, true}) {
    SCOPED_TRACE(anySpeed ? "--any-speed" : "default");
    std::vector<std::string> args = {"--start-in-bootloader", "--reset-key", "AA 55 01", "--silent"};
    if (anySpeed) args.push_back("--any-speed");
    SimProcess sim(args);
    TestPort port(sim.PortPath(), B9600);
    auto readAtLeast = [&](int n) {
      for (int i = 0; sim.State()["bytes_read"] < n; ++i) ASSERT_LT(i, 500) << "the device reads nothing";
    };
    port.Write(Hex("AA 55 01"));
    readAtLeast(3);
    EXPECT_EQ(sim.State()["bytes_heard"], anySpeed ? 3 : 0);
    port.SetLine(B115200);
    port.Write(Bytes(Send::kBlock1));
    readAtLeast(3 + 133);
    const auto st = sim.FinalState();
    EXPECT_EQ(st["blocks_received"], anySpeed ? 0 : 1);
    EXPECT_EQ(st["naks_sent"], anySpeed ? 1 : 0);
  }
}

// XMODEM's cancel between blocks ends the transfer: the loader waits again,
// says "C" and stores the next transfer from its first block. One CAN alone
// ends nothing: the transfer goes on with the next block.
TEST(BootloaderCancel, TwoCanBetweenBlocksEndTheTransfer) {
  SimProcess sim({"--start-in-bootloader"});
  TestPort port(sim.PortPath(), B115200);
  AwaitC(port);
  port.Write(Bytes(Send::kBlock1));
  ASSERT_EQ(port.Read(1, 3s), kAck);
  port.Write(std::vector<std::uint8_t>{kCAN});
  port.Write(Bytes(Send::kBlock2));
  ASSERT_EQ(port.Read(1, 3s), kAck) << "one CAN ended the transfer";
  port.Write(std::vector<std::uint8_t>{kCAN, kCAN});
  AwaitC(port);
  port.Write(Bytes(Send::kBlock1));
  ASSERT_EQ(port.Read(1, 3s), kAck);
  port.Write(Bytes(Send::kEot));
  EXPECT_EQ(port.Read(1, 3s), kAck);
  const auto st = sim.FinalState();
  EXPECT_EQ(st["boot_entries"], 2);
  EXPECT_EQ(st["image_size"], 128) << "the blocks before the cancel are not kept";
  EXPECT_EQ(st["outcome"], "success");
}

TEST(BootloaderFaults, RunsTheFirmwareAfterTheUpdate) {
  SimProcess sim({"--start-in-bootloader", "--ident", "AB"});
  TestPort port(sim.PortPath(), B115200);
  AwaitC(port);
  port.Write(Bytes(Send::kEot));
  port.ReadUntilQuiet(200ms);
  port.SetLine(B9600);  // the firmware's speed
  port.Write(Hex("7E 08 00 F8 7E"));
  EXPECT_EQ(ToHex(port.Read(8, 3s)), "7E 07 00 01 41 42 75 7E");
}

}  // namespace
}  // namespace varo::test
