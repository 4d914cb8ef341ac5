/*
 * Starts a program with its standard output, and optionally its standard error, on a pipe or a raw
 * pseudo-terminal, and gathers what it writes into output_ as ReadSome polls the parent's end.
 * WaitFor, WaitForCount and both Finish overloads are loops around ReadSome against a deadline.
 * Finish also reaps the child and sets pid_ to -1, so the destructor kills and reaps only a child
 * that is still tracked. Arguments and environment are built before fork, so the child makes only
 * plain system calls before execve. Exit codes 125, 126 and 127 from the child mean the file-size
 * limit, the user switch or execve failed.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace varo::test {

namespace {

// A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) gives 137.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// This process's environment with the options' changes. Built before the
// fork: the child of a process that may have threads only calls what is safe.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  // The name part of "NAME=value"; for a bare "NAME" find gives npos and substr keeps the whole
  // string.
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    // An inherited entry is dropped when any change names the same variable, whether that change
    // sets it or removes it.
    for (const auto& c : changes) changed = changed || nameOf(c) == nameOf(entry);
    if (!changed) env.push_back(entry);
  }
  // Only changes with '=' are added back, so a bare name just removes the variable.
  for (const auto& c : changes)
    if (c.find('=') != std::string::npos) env.push_back(c);
  return env;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  // cargs points into the copies in args, which stay alive until execve.
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  int fds[2];
  // Both sizes must be positive; otherwise the output goes through a pipe.
  const bool onTerminal = options.terminalColumns > 0 && options.terminalRows > 0;
  if (onTerminal) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.terminalColumns);
    size.ws_row = static_cast<unsigned short>(options.terminalRows);
    if (openpty(&fds[0], &fds[1], nullptr, nullptr, &size) != 0)
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    termios t{};
    tcgetattr(fds[1], &t);
    // Raw mode on the child's side switches off output processing, so the reader gets the bytes as
    // written.
    cfmakeraw(&t);
    tcsetattr(fds[1], TCSANOW, &t);
    // Close-on-exec on both ends: the program keeps only the dup2 copies on 1 and 2, not these
    // descriptors.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fds[1], 1);
    // On a terminal, standard error always shares the pseudo-terminal, whatever mergeStderr says.
    dup2(options.mergeStderr || onTerminal ? fds[1] : null, 2);
    if (options.ownProcessGroup) setpgid(0, 0);
    if (options.fileSizeLimit) {
      // With SIGXFSZ ignored, a write past the limit fails instead of killing the program.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    // Supplementary groups and the group are changed before the user, because after setuid the
    // process may no longer change them.
    if (options.runAs && (setgroups(0, nullptr) != 0 || setgid(*options.runAs) != 0 || setuid(*options.runAs) != 0))
      _exit(126);
    execve(cargs[0], cargs.data(), cenv.data());
    _exit(127);
  }
  // Without closing its own copy of the write end, the parent would never see the output end.
  close(fds[1]);
  out_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

bool ChildProcess::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each pass searches all output gathered so far, so text read by an earlier wait counts again.
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
  }
  return true;
}

bool ChildProcess::WaitForCount(const std::string& text, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto occurrences = [&] {
    std::size_t n = 0;
    // Matches do not overlap: the search resumes after each one, so "aa" counts twice in "aaaa".
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
    return n;
  };
  while (occurrences() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
  }
  return true;
}

int ChildProcess::Finish() {
  // Blocks until the output ends, then reaps the child.
  while (ReadSome(-1)) {
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return ExitStatus(status);
}

int ChildProcess::Finish(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each pass waits up to 50 ms for output, then checks without blocking whether the child has
  // ended. The loop keeps going while output arrives, even past the deadline.
  while (ReadSome(50) || std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // The child has ended: what is left in the pipe is read without waiting.
      while (ReadSome(0)) {
      }
      return ExitStatus(status);
    }
  }
  // pid_ is kept, so the destructor still kills and reaps the child.
  return -1;
}

void ChildProcess::Signal(int sig) { kill(pid_, sig); }

void ChildProcess::CloseOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

bool ChildProcess::ReadSome(int ms) {
  if (out_ < 0) {
    // Nothing more to read: only the wait is left.
    if (ms > 0) poll(nullptr, 0, ms);
    return false;
  }
  for (;;) {
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    // The poll timed out or failed.
    if (ready <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of output or a read error: either way nothing more was read.
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::vector<std::string> VaroCommand(const std::vector<std::string>& args) {
  // VARO_BIN_DIR must be set; otherwise this throws.
  const char* dir = std::getenv("VARO_BIN_DIR");
  if (dir == nullptr) throw std::runtime_error("VARO_BIN_DIR is not set");
  std::vector<std::string> argv = {std::string(dir) + "/varo"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace varo::test
