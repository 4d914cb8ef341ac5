#pragma once
// Runs the `varo` tool as a script would: arguments, extra environment, its
// standard output captured, the exit code.
//
//   varo::test::VaroProcess p({"detect", "--port", sim.PortPath()});
//   const auto r = p.Wait();  // r.exitCode, r.out
//
// The program is $VARO_BIN_DIR/varo; a run as another user (runAs) starts a
// copy of it that user may reach. Standard error goes to /dev/null.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace varo::test {

struct VaroResult {
  int exitCode = -1;  // 128 + signal when killed by one
  std::string out;
};

class VaroProcess {
 public:
  struct Options {
    std::vector<std::string> env;   // "NAME=value" added to the environment
    std::optional<uid_t> runAs;     // drop to this user and its group first (needs root)
    // Largest file the program may write (RLIMIT_FSIZE, as `ulimit -f` sets
    // it), with SIGXFSZ ignored: a write past it is cut short, as on a full disk.
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
  };
  explicit VaroProcess(const std::vector<std::string>& args) : VaroProcess(args, Options{}) {}
  VaroProcess(const std::vector<std::string>& args, const Options& options);

  // Reads the output until `text` is in it; false when the output ends (or
  // `patience` passes) first. What was read stays part of Wait's output.
  bool WaitFor(const std::string& text, std::chrono::milliseconds patience) { return child_.WaitFor(text, patience); }
  // Reads the output to its end and waits for the exit.
  VaroResult Wait();

 private:
  ChildProcess child_;
};

// Starts, waits, returns.
VaroResult RunVaro(const std::vector<std::string>& args, const VaroProcess::Options& options = {});

// Runs `varo ARGS` through the shell as a script line would, standard error
// merged into the output (for tests that check what the user is told).
VaroResult RunVaroLine(const std::string& args);

}  // namespace varo::test
