// `varo regs` against the simulator: values read, outcome texts, exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "sim_process.h"

namespace varo::test {
namespace {

struct CliRun {
  int exitCode = -1;
  std::string out;
};

CliRun Varo(const std::string& args) {
  const char* dir = std::getenv("VARO_BIN_DIR");
  const std::string cmd = std::string(dir ? dir : ".") + "/varo " + args + " 2>/dev/null";
  CliRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(RegsCli, WritesThenReadsAsJson) {
  SimProcess sim({"--ident", "Tenmor V1 1.2", "--serial", "65535"});
  const CliRun r = Varo("regs --port " + sim.PortPath() + " --speed 9600 --write 2=77 --read 0 2 --json");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["exchanges"].size(), 3u);
  EXPECT_EQ(j["exchanges"][0]["op"], "write");
  EXPECT_EQ(j["exchanges"][0]["outcome"], "Операция выполненна");
  EXPECT_EQ(j["exchanges"][1]["value"], "Tenmor V1 1.2");
  EXPECT_EQ(j["exchanges"][1]["type"], "String");
  EXPECT_EQ(j["exchanges"][2]["value"], 77);
  EXPECT_EQ(sim.FinalState()["serial"], 77);
}

TEST(RegsCli, RefusalIsReportedWithItsTextAndExitCode) {
  SimProcess sim({"--serial", "5"});
  const CliRun r = Varo("regs --port " + sim.PortPath() + " --speed 9600 --write 2=6 --read 2");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("write 2 = 6: Некорректное значение:6.Некорректное значение"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("read 2: 5 (Операция выполненна)"), std::string::npos) << r.out;
}

TEST(RegsCli, BadArgumentsAndMissingPort) {
  struct Case {
    const char* args;
    int exitCode;
  };
  const Case cases[] = {
      {"regs --port /dev/varo-no-such-port --read 2", 1},
      {"regs --port /dev/null --read 256", 1},
      {"regs --port /dev/null --write 2", 1},
      {"regs --port /dev/null --parity 7", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Varo(c.args).exitCode, c.exitCode) << c.args;
}

TEST(RegsCli, NumericRegisterRefusesText) {
  SimProcess sim({});
  const CliRun r = Varo("regs --port " + sim.PortPath() + " --speed 9600 --write 2=abc");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(sim.FinalState()["writes"].empty());
}

}  // namespace
}  // namespace varo::test
