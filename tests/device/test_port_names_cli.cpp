// `varo regs` with ports named as a technician names them: a link to the port
// (as /dev/serial/by-id holds), a USB filter, and the trace of the exchange.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "sim_process.h"
#include "temp_dir.h"
#include "trace_text.h"
#include "varo_process.h"

namespace varo::test {
namespace {

using CliRun = test::VaroResult;  // stdout and stderr together
CliRun Varo(const std::string& args) { return test::RunVaroLine(args); }

TEST(RegsPortNames, LinkToThePortWorksAndTheTraceHoldsTheExchange) {
  SimProcess sim({"--ident", "Tenmor V1 1.2"});
  TempDir dir;
  const std::string link = dir.Path() + "/usb-Varo_Station_Adapter-if00-port0";
  std::filesystem::create_symlink(sim.PortPath(), link);
  const std::string trace = dir.Path() + "/regs.trace";

  const CliRun r = Varo("regs --port " + link + " --speed 9600 --read 0 --trace " + trace);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "read 0: \"Tenmor V1 1.2\" (Done)\n");
  // One request for register 0 and the device's value frame, byte for byte
  // as they crossed the wire, flags included.
  const std::string golden =
      "Port " + link + "\n"
      "  Wr H:MM:SS.mmm Size: $0005 Sum $0\n"
      "7E 08 00 F8 7E \n"
      "  Rd H:MM:SS.mmm Size: $0013 Sum $0\n"
      "7E 07 00 01 54 65 6E 6D 6F 72 20 56 31 20 31 2E 32 2B 7E \n";
  EXPECT_EQ(MaskTimes(ReadAll(trace)), golden);
  EXPECT_EQ(sim.FinalState()["reads_answered"], 1);
}

TEST(RegsPortNames, FilterThatMatchesNothingIsExitCodeTwo) {
  const CliRun none = Varo("regs --port-filter vid=f00d,pid=beef,serial=NOPE --read 0");
  EXPECT_EQ(none.exitCode, 2) << none.out;
  EXPECT_NE(none.out.find("varo regs: no serial port matches vid=f00d,pid=beef,serial=NOPE."), std::string::npos)
      << none.out;

  struct Case {
    const char* args;
    const char* says;
  };
  const Case refused[] = {
      {"regs --port-filter vid=12345", "--port-filter: vid wants up to four hexadecimal digits"},
      {"regs --port-filter model=X", "unknown key \"model\""},
      {"regs --read 0", "name the port with --port or --port-filter"},
  };
  for (const Case& c : refused) {
    const CliRun r = Varo(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(RegsPortNames, PortThatWillNotOpenGetsItsAdvice) {
  const CliRun r = Varo("regs --port /dev/varo-no-such-port --read 0");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Error at opening COM port /dev/varo-no-such-port\r2:No such file or directory\n"
                       "/dev/varo-no-such-port does not exist"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace varo::test
