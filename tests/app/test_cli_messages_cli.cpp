// What varo tells a technician or a script: English in any locale, a package
// path that is no file named for what it is (without hanging on a FIFO), and
// the register console at the package's line speed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

// True at the first such byte; the text is not decoded as UTF-8, and empty text gives false.
bool HasCyrillic(const std::string& text) {
  // Every Cyrillic letter's UTF-8 form starts with 0xD0 or 0xD1.
  for (const char c : text)
    if (static_cast<unsigned char>(c) == 0xD0 || static_cast<unsigned char>(c) == 0xD1) return true;
  return false;
}

// Each case runs under four locales and must exit 1, print its English text on standard output,
// and print no Cyrillic at all.
TEST(CliMessages, EnglishInEveryLocale) {
  TempDir dir;
  // A simulated device that answers nothing, so every case that reaches it ends in an error: the
  // regs cases expect a time-out from it.
  SimProcess silent({"--silent"});
  struct Case {
    std::vector<std::string> args;
    std::string said;  // on standard output
  };
  // A port that does not exist fails before any exchange; its message carries the system's error
  // text, which must stay English whatever the locale, with or without --json.
  const Case cases[] = {
      {{"update", "--port", "/dev/varo-nonexist"}, "Cannot use port /dev/varo-nonexist 2: No such file or directory"},
      {{"update", "--port", "/dev/varo-nonexist", "--json"}, "Cannot use port /dev/varo-nonexist 2: No such file or directory"},
      {{"update", "--port", silent.PortPath(), "--record", dir.Path() + "/r.sqlite"}, "Error: "},
      {{"regs", "--port", silent.PortPath(), "--read", "0"}, "read 0: - (Error: time-out)"},
      {{"regs", "--port", silent.PortPath(), "--read", "0", "--json"}, "\"outcome\": \"Error: time-out\""},
  };
  // LC_ALL and LANG are set together, so no locale setting left in the test's own environment can
  // decide the language.
  for (const std::string locale : {"C", "en_US.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(locale + ": " + c.args.front());
      const auto r = test::RunVaro(c.args, {{"LC_ALL=" + locale, "LANG=" + locale}, std::nullopt});
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
      EXPECT_FALSE(HasCyrillic(r.out)) << r.out;
    }
  }
}

// Each of four kinds of path is tried with each of five commands, and every run must exit 1 naming
// the path and what it is.
TEST(CliMessages, PackageThatIsNoFileIsNamedForWhatItIs) {
  TempDir dir;
  // Opening a FIFO for reading waits for a writer, so a command that opened this path before
  // telling its kind would hang the test.
  const std::string fifo = dir.Path() + "/pipe.frm";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Path() + "/folder.frm");
  SimProcess sim({});
  struct Case {
    std::string path;
    std::string what;
  };
  // A FIFO, a folder and a character device each get a message naming their kind; a path that is
  // not there gets "no such file".
  const Case kinds[] = {
      {fifo, "is a named pipe (FIFO), not a package file"},
      {dir.Path() + "/folder.frm", "is a folder, not a package file"},
      {"/dev/zero", "is a character device, not a package file"},
      {dir.Path() + "/none.frm", "no such file"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"update", "--port", sim.PortPath()},
      {"detect", "--port", sim.PortPath()},
      {"regs", "--port", sim.PortPath()},
      {"serial", "--port", sim.PortPath(), "--set", "5", "--log-dir", dir.Path()},
      {"station", "--slot", "A=" + sim.PortPath()},
  };
  for (const auto& kind : kinds) {
    for (const auto& command : commands) {
      SCOPED_TRACE(command.front() + " " + kind.path);
      std::string line;
      // Each argument is put in single quotes so the line reaches the shell as separate words.
      for (const auto& a : command) line += "'" + a + "' ";
      // Returns at all: the FIFO is never opened.
      const auto r = test::RunVaroLine(line + "--package '" + kind.path + "'");
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_NE(r.out.find("--package " + kind.path + ": " + kind.what), std::string::npos) << r.out;
    }
  }
  // No command wrote anything to the simulated device, so each stopped at the package before
  // touching the unit.
  EXPECT_TRUE(sim.FinalState()["writes"].empty());
}

// A package set to 19200 baud decides the speed regs uses unless --speed is given; without a
// package the built-in one talks at 9600.
TEST(CliMessages, RegsSpeaksAtThePackagesDeviceSpeed) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.DevicePortSpeed = 19200;
  const std::string package = test::WritePackageFile(dir.Path() + "/fast.frm", c, "fast", TDataBuf(128, 1));
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    int exitCode;
  };
  // The last case pairs the 19200 package with a device at 9600, so the read times out and the run
  // exits 1.
  const Case cases[] = {
      {"built-in package: 9600", {"--speed", "9600"}, {}, 0},
      {"the package's 19200", {"--speed", "19200"}, {"--package", package}, 0},
      {"--speed wins over the package", {"--speed", "9600"}, {"--package", package, "--speed", "9600"}, 0},
      {"a device at another speed times out", {"--speed", "9600"}, {"--package", package}, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    SimProcess sim(k.sim);
    std::vector<std::string> args = {"regs", "--port", sim.PortPath(), "--read", "0", "--json"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const auto r = test::RunVaro(args);
    EXPECT_EQ(r.exitCode, k.exitCode) << r.out;
    // The output must parse as JSON on failure as well, with the outcome of the first exchange
    // telling "Done" from the time-out.
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["exchanges"][0]["outcome"], k.exitCode == 0 ? "Done" : "Error: time-out") << j.dump(2);
    if (k.exitCode == 0) {
      // Register 0 of the simulated device answers with its identification text.
      EXPECT_EQ(j["exchanges"][0]["value"], "VARO-DEMO 1.00");
    }
  }
}

}  // namespace
}  // namespace varo
