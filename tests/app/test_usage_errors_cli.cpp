// A typo is a usage error of its own (exit 64) that names the value as typed,
// and a number out of range is refused, never bent into another: nothing goes
// to the device or the serial log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim_process.h"
#include "temp_dir.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

// 64 is the exit code every refused line must end with; HelpIsNoError also expects the help text
// to contain "64".
constexpr int kUsage = 64;

// All cases share one simulator started with serial 7 and one empty log folder. After the loop the
// simulator must show no writes and still serial 7, and the folder must still be empty, so not one
// refused line may have reached the device or made a log.
TEST(UsageErrors, RefusedAsTypedWithTheirOwnExitCode) {
  TempDir dir;
  SimProcess sim({"--serial", "7"});
  const std::string port = sim.PortPath();
  const std::string log = " --log-dir " + dir.Path() + " --create-log";
  struct Case {
    std::string line;   // after "varo "
    std::string named;  // what the message must name ("" : the option alone)
  };
  // The last three cases put a whole message in `named`. The final one ends in a newline, so it
  // matches only when no "the nearest is" suggestion follows the unknown name.
  const Case cases[] = {
      {"update --bogus", "--bogus"},
      {"update", "--port"},
      {"serial --port " + port + " --set 70000" + log, "70000"},
      {"serial --port " + port + " --set -5" + log, "-5"},
      {"serial --port " + port + " --set 0" + log, "0"},
      {"serial --port " + port + " --set 65535" + log, "65535"},
      {"serial --port " + port + " --set 12x" + log, "12x"},
      {"serial --port " + port + " --next --log-wait 99999" + log, "99999"},
      {"serial --port " + port + " --next --log-wait -1" + log, "-1"},
      {"serial --port " + port + " --mode 3 --set 5" + log, "3"},
      {"regs --port " + port + " --speed 0", "0"},
      {"regs --port " + port + " --speed -9600", "-9600"},
      {"regs --port " + port + " --read 256", "256"},
      {"regs --port " + port + " --write 2=5 --parity 7", "7"},
      {"record --limit -1", "-1"},
      {"record --limit 2.5", "2.5"},
      {"record --serial 70000", "70000"},
      {"sim --serial 70000", "70000"},
      {"sim --speed 0", "0"},
      {"sim --reset-key ZZ", "ZZ"},
      {"record --since 2026-13-01", "2026-13-01"},
      {"record --until 2026-12-32", "2026-12-32"},
      {"record --since yesterday", "yesterday"},
      {"updte --port " + port, "unknown command \"updte\"; the nearest is \"update\""},
      {"detcet", "unknown command \"detcet\"; the nearest is \"detect\""},
      {"flash-everything", "unknown command \"flash-everything\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = test::RunVaroLine(c.line);
    EXPECT_EQ(r.exitCode, kUsage) << r.out;
    // The output is searched as raw text, so the value must appear exactly as typed (for example
    // "12x" or "-5"), not as a parsed or clamped number.
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
  }
  const auto state = sim.FinalState();
  EXPECT_TRUE(state["writes"].empty()) << state["writes"].dump();
  EXPECT_EQ(state["serial"], 7);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "no serial log was made";
}

// 1 and 65534 sit just inside the 0 and 65535 refused above. Each run gets a fresh simulator
// starting at 65535, so a successful set is seen as a changed serial.
TEST(UsageErrors, TheEdgesOfARangeAreTaken) {
  for (const int n : {65534, 1}) {
    SCOPED_TRACE(n);
    TempDir dir;
    SimProcess sim({"--serial", "65535"});
    const auto r = test::RunVaroLine("serial --port " + sim.PortPath() + " --set " + std::to_string(n) +
                                     " --log-dir " + dir.Path() + " --create-log");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(sim.State()["serial"], n);
  }
}

TEST(UsageErrors, HelpIsNoError) {
  for (const char* line : {"--help", "update --help", "serial --help"}) {
    SCOPED_TRACE(line);
    const auto r = test::RunVaroLine(line);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Each help text must mention the usage exit code, found here by searching for "64".
    EXPECT_NE(r.out.find("64"), std::string::npos) << "the exit codes are told: " << r.out;
  }
}

}  // namespace
}  // namespace varo
