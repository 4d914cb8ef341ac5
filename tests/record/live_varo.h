#pragma once
// A running `varo` whose output the test reads as it comes: wait for a line,
// send a signal, collect the exit status. Standard error is merged in.
// Environment entries: "NAME=value" sets, a bare "NAME" removes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace varo::test {

class LiveVaro {
 public:
  explicit LiveVaro(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const char* dir = std::getenv("VARO_BIN_DIR");
    std::vector<std::string> argv = {std::string(dir != nullptr ? dir : ".") + "/varo"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // "NAME=value" sets, a bare "NAME" removes.
      for (const auto& e : env) {
        if (e.find('=') == std::string::npos) {
          unsetenv(e.c_str());
        } else {
          putenv(const_cast<char*>(e.c_str()));
        }
      }
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      execv(cargs[0], cargs.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~LiveVaro() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  LiveVaro(const LiveVaro&) = delete;
  LiveVaro& operator=(const LiveVaro&) = delete;

  // Reads until `text` appears or the time-out passes (then false).
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Reads to the end of the output and returns the exit status (128 + signal when killed).
  int Finish() {
    while (ReadSome(-1)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int sig) { kill(pid_, sig); }
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace varo::test
