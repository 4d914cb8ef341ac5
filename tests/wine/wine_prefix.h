#pragma once
// The Windows programs of the cross build run under wine, in a wine prefix of
// the test's own, with COM ports that lead to the simulator's ptys.
//
//   WinePrefix& wine = WinePrefix::Shared();   // made once per test program
//   wine.Map(51, sim.PortPath());               // COM51 is now that pty
//   auto r = wine.Run({"detect", "--port", "COM51"});
//
// COM51 to COM54 are registered in the prefix (HKLM\Software\Wine\Ports), so
// the system's serial-port map lists them; each leads through a link in the
// prefix's folder that Map points at a pty. Any other high number is a port
// that does not exist.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

namespace varo::test {

struct WineResult {
  int exitCode = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

class WinePrefix {
 public:
  static constexpr int kFirstPort = 51;
  static constexpr int kPortCount = 4;

  // The prefix every test of this program shares; made at first use.
  static WinePrefix& Shared();
  // The folder of the Windows build's programs (VARO_WINDOWS_BIN_DIR); empty
  // when varo.exe is not there.
  static std::string WindowsBinDir();

  // COMn (kFirstPort <= n < kFirstPort + kPortCount) leads to this pty.
  void Map(int n, const std::string& ptyPath);
  // COMn leads nowhere: the device is pulled out.
  void Unmap(int n);
  // Every mapped port leads nowhere. Tests start so: a link an earlier test
  // left would lead to whichever simulator gets its pty's number next.
  void UnmapAll();
  // The Linux path of the prefix's C:\ProgramData (made at the prefix's first use).
  std::string ProgramDataDir() const { return prefix_ + "/drive_c/ProgramData"; }
  // The Windows name of a Linux path (Z: is the root).
  static std::string WindowsPath(const std::string& linuxPath);

  // Runs varo.exe with these arguments to its end.
  WineResult Run(const std::vector<std::string>& args);
  // Runs another Windows program (a Linux path), with more environment.
  WineResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                        const std::vector<std::string>& env);
  // A program of the Windows build found under its folder (tests are not in
  // bin/), or empty.
  static std::string FindWindowsProgram(const std::string& fileName);
  // More environment for a Russian Windows (ANSI code page 1251) whose Unix
  // side still reads UTF-8 names: glibc's ru_RU.UTF-8, compiled into the
  // prefix's folder on first use (LOCPATH) since the machine may lack it.
  std::vector<std::string> RussianLocale();
  // The environment and command line of varo.exe under this prefix.
  std::vector<std::string> Environment() const;
  std::vector<std::string> CommandLine(const std::vector<std::string>& args) const;

  void Stop();
  // A program that never called Stop still leaves no prefix behind (each is
  // hundreds of megabytes).
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

 private:
  WinePrefix();
  void RunTool(const std::vector<std::string>& args);
  std::string dir_;
  std::string prefix_;
};

// A varo.exe run under way, its standard output read as it comes.
class WineProcess : public ChildProcess {
 public:
  WineProcess(WinePrefix& wine, const std::vector<std::string>& args)
      : ChildProcess(wine.CommandLine(args), Options{wine.Environment(), false, true}) {}
};

}  // namespace varo::test
