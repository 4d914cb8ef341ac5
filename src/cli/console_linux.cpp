// The console on Linux: isatty, and SIGINT/SIGTERM/SIGHUP through a pipe (a
// signal handler may do little else) to a watcher thread.
#include "cli/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include <thread>

namespace varo::cli {

namespace {

int g_signalPipe = -1;

void OnSignal(int) {
  const char c = 'c';
  (void)!write(g_signalPipe, &c, 1);
}

}  // namespace

bool StderrIsTerminal() {
  if (isatty(STDERR_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

TerminalSize StderrTerminalSize() {
  winsize w{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) != 0) return {};
  return {w.ws_col, w.ws_row};
}

// The terminal's own encoding is the locale's, UTF-8 on any current system.
std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }
Utf8ConsoleOutput::Utf8ConsoleOutput() = default;
Utf8ConsoleOutput::~Utf8ConsoleOutput() = default;

struct InterruptWatcher::Impl {
  int pipe[2] = {-1, -1};
  struct sigaction oldInt {}, oldTerm {}, oldHup {}, oldPipe {};
  std::thread thread;
};

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : impl_(std::make_unique<Impl>()) {
  if (pipe2(impl_->pipe, O_CLOEXEC) != 0) return;
  g_signalPipe = impl_->pipe[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &impl_->oldInt);
  sigaction(SIGTERM, &sa, &impl_->oldTerm);
  // A closed terminal is a stop like any other: the run ends as Cancel ends it.
  sigaction(SIGHUP, &sa, &impl_->oldHup);
  // A reader that went away (| head) ends the output, not the run: writes fail instead.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &impl_->oldPipe);
  impl_->thread = std::thread([fd = impl_->pipe[0], on = std::move(onInterrupt)] {
    char c = 0;
    while (read(fd, &c, 1) == 1 && c == 'c') on();
  });
}

InterruptWatcher::~InterruptWatcher() {
  if (!impl_->thread.joinable()) return;
  sigaction(SIGINT, &impl_->oldInt, nullptr);
  sigaction(SIGTERM, &impl_->oldTerm, nullptr);
  sigaction(SIGHUP, &impl_->oldHup, nullptr);
  sigaction(SIGPIPE, &impl_->oldPipe, nullptr);
  const char quit = 'q';
  (void)!write(impl_->pipe[1], &quit, 1);
  impl_->thread.join();
  close(impl_->pipe[0]);
  close(impl_->pipe[1]);
}

}  // namespace varo::cli
