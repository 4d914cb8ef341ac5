// `varo regs` against the simulator: values read, outcome texts, exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "sim_process.h"

namespace varo::test {
namespace {

// The outcome of one run of the varo binary; exitCode stays -1 when the temporary file cannot be
// made, when popen fails, or when the process did not end with a normal exit.
struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs varo from VARO_BIN_DIR, or from the current directory when that is unset, through the
// shell. Standard output comes through the pipe, and standard error goes to a fresh temporary file
// that is read back and then removed. The arguments are pasted into the command unquoted, so the
// shell splits them on spaces.
CliRun Varo(const std::string& args) {
  const char* dir = std::getenv("VARO_BIN_DIR");
  // mkstemp rewrites the XXXXXX in place, so the array must be writable, and afterwards it names
  // the created file.
  char errPath[] = "/tmp/varo-regs-err-XXXXXX";
  const int fd = mkstemp(errPath);
  CliRun r;
  if (fd < 0) return r;
  // Only the name is needed, because the shell reopens the file for the 2> redirect.
  close(fd);
  const std::string cmd = std::string(dir ? dir : ".") + "/varo " + args + " 2>" + errPath;
  FILE* p = popen(cmd.c_str(), "r");
  if (p) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream in(errPath);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(errPath);
  return r;
}

TEST(RegsCli, WritesThenReadsAsJson) {
  SimProcess sim({"--ident", "Tenmor V1 1.2", "--serial", "65535"});
  // Exchanges are reported in the order given, the write first. The simulator started with serial
  // 65535 takes the write of 77 to register 2, and register 0 reads back the ident string.
  const CliRun r = Varo("regs --port " + sim.PortPath() + " --speed 9600 --write 2=77 --read 0 2 --json");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["exchanges"].size(), 3u);
  EXPECT_EQ(j["exchanges"][0]["op"], "write");
  EXPECT_EQ(j["exchanges"][0]["outcome"], "Done");
  EXPECT_EQ(j["exchanges"][1]["value"], "Tenmor V1 1.2");
  EXPECT_EQ(j["exchanges"][1]["type"], "String");
  EXPECT_EQ(j["exchanges"][2]["value"], 77);
  EXPECT_EQ(sim.FinalState()["serial"], 77);
}

TEST(RegsCli, RefusalIsReportedWithItsTextAndExitCode) {
  SimProcess sim({"--serial", "5"});
  // With serial 5 the write is refused, the read still runs, and the refusal alone makes the exit
  // code 1.
  const CliRun r = Varo("regs --port " + sim.PortPath() + " --speed 9600 --write 2=6 --read 2");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("write 2 = 6: Refused by the device:6.Invalid value"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("read 2: 5 (Done)"), std::string::npos) << r.out;
}

TEST(RegsCli, BadArgumentsAndMissingPort) {
  // A port that opens, so only the argument can be what fails.
  SimProcess sim({});
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {"--read 256", "varo regs: --read wants an address 0..255, not \"256\"\n"},
      {"--read x", "varo regs: --read wants an address 0..255, not \"x\"\n"},
      {"--write 2", "varo regs: --write wants ADDR=VALUE with ADDR 0..255, not \"2\"\n"},
      {"--write 300=1", "varo regs: --write wants ADDR=VALUE with ADDR 0..255, not \"300=1\"\n"},
      {"--parity 7", "varo regs: --parity: Value 7 not in range 0 to 4\n"},
  };
  for (const auto& c : cases) {
    const CliRun r = Varo("regs --port " + sim.PortPath() + " --speed 9600 " + c.args);
    // A malformed value is a usage error, told apart from a failed device.
    EXPECT_EQ(r.exitCode, 64) << c.args;
    // rfind(message, 0) == 0 holds only when standard error begins with the message.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  // Nothing reached the device.
  EXPECT_EQ(sim.FinalState()["frames_received"], 0);

  // A port that cannot be opened exits with 1 like a device failure, not with the usage code 64.
  // Only the text up to the colon is checked.
  const CliRun missing = Varo("regs --port /dev/varo-no-such-port --read 2");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err.rfind("varo regs: cannot open /dev/varo-no-such-port: ", 0), 0u) << missing.err;
}

TEST(RegsCli, NumericRegisterRefusesText) {
  SimProcess sim({});
  // Text for a numeric register fails with 1, not 64, and no write reaches the simulator.
  const CliRun r = Varo("regs --port " + sim.PortPath() + " --speed 9600 --write 2=abc");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(sim.FinalState()["writes"].empty());
}

}  // namespace
}  // namespace varo::test
