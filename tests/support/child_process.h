#pragma once
// A program the test starts and whose standard output it reads as it comes:
// wait for a text, send a signal, collect the exit status. Killed and reaped
// when the object goes while it still runs.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varo::test {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> env;  // "NAME=value" sets, a bare "NAME" removes
    bool mergeStderr = false;      // else standard error goes to /dev/null
    bool ownProcessGroup = false;  // so a signal meant for it reaches nothing else
    std::optional<uid_t> runAs = std::nullopt;  // drop to this user and its group first (needs root)
    // Largest file the program may write (RLIMIT_FSIZE, as `ulimit -f` sets
    // it), with SIGXFSZ ignored: a write past it is cut short, as on a full disk.
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
    // Columns and rows (both > 0): standard output and error go to a
    // pseudo-terminal of this size instead of a pipe; its output is raw (no
    // LF to CR LF), so the output is the bytes the program wrote.
    int terminalColumns = 0;
    int terminalRows = 0;
  };
  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads until `text` is in the output; false when the output ends or the
  // time-out passes first.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout);
  // Reads until `text` is in the output `count` times; false as WaitFor.
  bool WaitForCount(const std::string& text, std::size_t count, std::chrono::milliseconds timeout);
  // Reads the output to its end: the exit status (128 + signal when killed).
  int Finish();
  // The same within the time-out, else -1 (the program keeps running).
  int Finish(std::chrono::milliseconds timeout);
  void Signal(int sig);
  // The reader goes away (as `| head` does): the program's next write to its
  // output meets a closed pipe. Output() keeps what was read before.
  void CloseOutput();
  const std::string& Output() const { return output_; }
  pid_t Pid() const { return pid_; }

 private:
  bool ReadSome(int ms);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// The varo program of this build (VARO_BIN_DIR) followed by `args`.
std::vector<std::string> VaroCommand(const std::vector<std::string>& args);

}  // namespace varo::test
