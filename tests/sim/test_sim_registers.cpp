// The simulator's firmware side against hand-written frames, byte for byte.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "sim_process.h"
#include "test_port.h"

namespace varo::test {
namespace {

using namespace std::chrono_literals;

struct Step {
  std::string request;  // hex, as written to the line
  std::string reply;    // hex expected back; empty: no answer at all
};

struct RegisterCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<Step> steps;
  int serialAfter;
};

std::vector<std::uint8_t> Exchange(TestPort& port, const std::string& request, std::size_t expected) {
  port.Write(Hex(request));
  if (expected == 0) return port.ReadUntilQuiet(300ms);
  auto reply = port.Read(expected, 3s);
  auto extra = port.ReadUntilQuiet(50ms);
  reply.insert(reply.end(), extra.begin(), extra.end());
  return reply;
}

class RegisterProtocol : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(RegisterProtocol, AnswersByteForByte) {
  const auto& c = GetParam();
  SimProcess sim(c.args);
  TestPort port(sim.PortPath());
  for (const auto& step : c.steps) {
    const auto reply = Exchange(port, step.request, Hex(step.reply).size());
    EXPECT_EQ(ToHex(reply), ToHex(Hex(step.reply))) << "request " << step.request;
  }
  const auto st = sim.FinalState();
  EXPECT_EQ(st["serial"], c.serialAfter);
  EXPECT_EQ(st["registers"]["2"], c.serialAfter);
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

const RegisterCase kRegisterCases[] = {
    {"ReadSerialOldAndNewCodes",
     {"--serial", "1234"},
     {{"7E 08 02 F6 7E", "7E 07 02 04 D2 04 1D 7E"}, {"7E 13 02 EB 7E", "7E 12 02 04 D2 04 12 7E"}},
     1234},
    {"ReadIdentification",
     {"--ident", "AB"},
     {{"7E 08 00 F8 7E", "7E 07 00 01 41 42 75 7E"}},
     65535},
    {"UnknownRegisterRefusedWith18",
     {},
     {{"7E 08 05 F3 7E", "7E 82 08 05 12 5F 7E"}, {"7E 13 05 E8 7E", "7E 94 13 05 12 42 7E"}},
     65535},
    {"StartWriteAcknowledged", {}, {{"7E 07 01 02 01 F5 7E", "7E 82 07 01 00 76 7E"}}, 65535},
    {"SerialTakenOnceThenRefused",
     {},
     {{"7E 07 02 04 7D 3E 00 75 7E", "7E 82 07 02 00 75 7E"},
      {"7E 08 02 F6 7E", "7E 07 02 04 7D 3E 00 75 7E"},
      {"7E 07 02 04 D2 04 1D 7E", "7E 82 07 02 11 64 7E"}},
     126},
    {"SetSerialRefusedOverwrite",
     {"--serial", "1234"},
     {{"7E 07 02 04 7D 3E 00 75 7E", "7E 82 07 02 11 64 7E"}},
     1234},
    {"SameSerialAgainChangesNothing",
     {"--serial", "1234"},
     {{"7E 07 02 04 D2 04 1D 7E", "7E 82 07 02 00 75 7E"}},
     1234},
    {"SerialWriteNewProtocol",
     {},
     {{"7E 12 02 04 D2 04 12 7E", "7E 94 12 02 00 58 7E"}},
     1234},
    {"OverwriteAllowedAsFault",
     {"--serial", "1234", "--allow-serial-overwrite"},
     {{"7E 07 02 04 7D 3E 00 75 7E", "7E 82 07 02 00 75 7E"}},
     126},
    {"RefuseReadsWithStatus",
     {"--serial", "1234", "--refuse-reads", "3"},
     {{"7E 08 02 F6 7E", "7E 82 08 02 03 71 7E"}},
     1234},
    {"WrongTypeRefusedWith16", {}, {{"7E 07 01 04 01 00 F3 7E", "7E 82 07 01 10 66 7E"}}, 65535},
    {"WriteOfUnknownRegisterRefusedWith18", {}, {{"7E 07 09 02 01 ED 7E", "7E 82 07 09 12 5C 7E"}}, 65535},
    {"BadCheckByteNotAnswered",
     {"--serial", "1234"},
     {{"7E 08 02 F5 7E", ""}, {"7E 7E 08 02 F6 7E", "7E 07 02 04 D2 04 1D 7E"}},
     1234},
    {"SilentNeverAnswers", {"--silent", "--serial", "1234"}, {{"7E 08 02 F6 7E", ""}}, 1234},
};

INSTANTIATE_TEST_SUITE_P(Sim, RegisterProtocol, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return info.param.name; });

TEST(SimState, RecordsEveryWriteWithItsStatus) {
  SimProcess sim({});
  TestPort port(sim.PortPath());
  Exchange(port, "7E 07 01 02 01 F5 7E", 7);
  Exchange(port, "7E 07 02 04 7D 3E 00 75 7E", 7);
  Exchange(port, "7E 07 02 04 D2 04 1D 7E", 7);
  Exchange(port, "7E 08 02 F6 7E", 9);
  Exchange(port, "7E 08 05 F3 7E", 7);

  const auto st = sim.State();  // while it runs
  ASSERT_EQ(st["writes"].size(), 3u);
  EXPECT_EQ(st["writes"][0]["address"], 1);
  EXPECT_EQ(st["writes"][0]["value"], 1);
  EXPECT_EQ(st["writes"][0]["status"], 0);
  EXPECT_EQ(st["writes"][1]["value"], 126);
  EXPECT_EQ(st["writes"][1]["hex"], "7E 00");
  EXPECT_EQ(st["writes"][1]["status"], 0);
  EXPECT_EQ(st["writes"][2]["value"], 1234);
  EXPECT_EQ(st["writes"][2]["status"], 17);
  EXPECT_EQ(st["registers"]["1"], 1);
  EXPECT_EQ(st["serial"], 126);
  EXPECT_EQ(st["reads_answered"], 1);
  EXPECT_EQ(st["reads_refused"], 1);
  EXPECT_EQ(st["frames_received"], 5);
  EXPECT_EQ(st["mode"], "firmware");
  EXPECT_FALSE(st["new_protocol"]);
}

TEST(SimLine, RecordsTheSettingsTheProgramSet) {
  // Speeds only: a pty keeps no parity whatever the program asks for.
  struct LineCase {
    speed_t speed;
    int baud;
  };
  const LineCase cases[] = {{B19200, 19200}, {B115200, 115200}, {B4800, 4800}};
  SimProcess sim({"--serial", "7"});
  TestPort port(sim.PortPath());
  for (const auto& c : cases) {
    port.SetLine(c.speed);
    Exchange(port, "7E 08 02 F6 7E", 8);
    const auto st = sim.State();
    EXPECT_EQ(st["line"]["speed"], c.baud);
    EXPECT_TRUE(st["line"]["raw"]);
  }
  const auto seen = sim.FinalState()["lines_seen"];
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 1]["speed"], 4800);
}

// As on a real line, a request at another speed is no request, by default:
// the device hears noise and answers nothing. --any-speed hears any speed.
TEST(SimLine, LineSpeedIsModelledUnlessAnySpeed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool answersAt9600;
  };
  const Case cases[] = {{"default", {}, false}, {"--strict-speed", {"--strict-speed"}, false}, {"--any-speed", {"--any-speed"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--speed", "19200", "--serial", "1234"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess sim(args);
    TestPort port(sim.PortPath(), B9600);
    const auto at9600 = Exchange(port, "7E 08 02 F6 7E", c.answersAt9600 ? 8 : 0);
    EXPECT_EQ(ToHex(at9600), c.answersAt9600 ? "7E 07 02 04 D2 04 1D 7E" : "");
    port.SetLine(B19200);
    EXPECT_EQ(ToHex(Exchange(port, "7E 08 02 F6 7E", 8)), "7E 07 02 04 D2 04 1D 7E");
    EXPECT_EQ(sim.FinalState()["frames_received"], c.answersAt9600 ? 2 : 1);
  }
}

TEST(SimReset, ResetCommandStartsTheBootloader) {
  // One speed for the firmware and its bootloader: the reply is read at the speed of the request.
  SimProcess sim({"--reset-key", "AA 55 01", "--login", "HELLO", "--speed", "19200", "--boot-speed", "19200"});
  TestPort port(sim.PortPath(), B19200);
  port.Write(Hex("AA 55 01"));
  const auto got = port.Read(10, 3s);  // "HELLO" CR LF and three "C"
  EXPECT_EQ(std::string(got.begin(), got.end()), "HELLO\r\nCCC");
  const auto st = sim.FinalState();
  EXPECT_EQ(st["mode"], "bootloader");
  EXPECT_EQ(st["resets"], 1);
  EXPECT_EQ(st["reset_line"]["speed"], 19200);
  EXPECT_EQ(st["logins_sent"], 1);
}

// A loaded machine wakes the simulator late: it finds the reset command
// together with the loader's speed that the program set only after the
// command had left the wire. Stopping the simulator across the reset makes
// that wake late every time; the device still restarts, whether it last saw
// the line at its own speed (after a probe) or at the loader's (a session
// that opened there and went to the device's speed only for the command).
TEST(SimReset, ResetReadLateIsHeardAtTheSpeedItWasSentAt) {
  struct Case {
    const char* name;
    bool probeFirst;
  };
  for (const Case c : {Case{"after a probe at the device's speed", true}, Case{"last seen at the loader's speed", false}}) {
    SCOPED_TRACE(c.name);
    SimProcess sim({"--reset-key", "AA 55 01", "--login", "HELLO", "--serial", "1234", "--speed", "9600",
                    "--boot-speed", "115200"});
    TestPort port(sim.PortPath(), c.probeFirst ? B9600 : B115200);
    if (c.probeFirst) {
      ASSERT_EQ(ToHex(Exchange(port, "7E 08 02 F6 7E", 8)), "7E 07 02 04 D2 04 1D 7E");
    } else {
      // Anything the simulator hears shows it has looked at the line at 115200.
      port.Write(Hex("00"));
      bool heard = false;
      for (const auto until = std::chrono::steady_clock::now() + 5s; !heard && std::chrono::steady_clock::now() < until;)
        heard = sim.State()["bytes_read"].get<int>() >= 1;
      ASSERT_TRUE(heard);
    }
    ASSERT_EQ(kill(sim.Pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(sim.Pid(), &status, WUNTRACED), sim.Pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    if (!c.probeFirst) port.SetLine(B9600);
    port.Write(Hex("AA 55 01"));
    port.Drain();
    // The program's own wait before the new speed: the command's wire time and its margin.
    std::this_thread::sleep_for(14ms);
    port.SetLine(B115200);
    ASSERT_EQ(kill(sim.Pid(), SIGCONT), 0);
    const auto got = port.Read(10, 3s);
    EXPECT_EQ(std::string(got.begin(), got.end()), "HELLO\r\nCCC");
    const auto st = sim.FinalState();
    EXPECT_EQ(st["resets"], 1);
    EXPECT_EQ(st["reset_line"]["speed"], 9600);
  }
}

TEST(SimReset, IgnoredResetKeepsTheFirmwareAnswering) {
  SimProcess sim({"--reset-key", "AA 55 01", "--ignore-reset", "--serial", "1234"});
  TestPort port(sim.PortPath());
  port.Write(Hex("AA 55 01"));
  EXPECT_TRUE(port.ReadUntilQuiet(300ms).empty());
  EXPECT_EQ(ToHex(Exchange(port, "7E 08 02 F6 7E", 8)), "7E 07 02 04 D2 04 1D 7E");
  const auto st = sim.FinalState();
  EXPECT_EQ(st["mode"], "firmware");
  EXPECT_EQ(st["resets"], 0);
  EXPECT_EQ(st["resets_ignored"], 1);
}

TEST(SimFaults, CorruptEveryByteSent) {
  SimProcess sim({"--corrupt", "1", "--seed", "7", "--serial", "1234"});
  TestPort port(sim.PortPath());
  const auto reply = Exchange(port, "7E 08 02 F6 7E", 8);
  const auto clean = Hex("7E 07 02 04 D2 04 1D 7E");
  ASSERT_EQ(reply.size(), clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) EXPECT_NE(reply[i], clean[i]) << "byte " << i;
  EXPECT_EQ(sim.FinalState()["bytes_corrupted"], clean.size());
}

TEST(SimProcessFixture, TimeoutEndsTheSimulatorWithItsState) {
  SimProcess sim({"--timeout", "0.3"});
  ASSERT_TRUE(sim.Wait(10000));
  EXPECT_EQ(sim.ExitCode(), 0);
  EXPECT_EQ(sim.FinalState()["mode"], "firmware");
}

}  // namespace
}  // namespace varo::test
