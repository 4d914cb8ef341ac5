#pragma once
// The window's history and message boxes as lines for `varo detect` and
// `varo serial`: history lines on stdout as they come (kept for --json), one
// status line on a terminal's stderr, and a Ctrl+C watcher.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/loader_ui.h"
#include "app/message_history.h"

namespace varo::cli {

class ConsoleLines : public LoaderUi {
 public:
  ConsoleLines(bool quiet, bool status) : quiet_(quiet), status_(status) {}

  void AddMessage(const std::string& text) override {
    const std::string& line = history_.Add(text);
    lines_.push_back(line);
    Print(line);
  }
  void SetProgress(double) override {}
  void ShowDetectCaption(const std::string& caption) override {
    if (!status_) return;
    // The window's button says "Cancel (F3) - port"; here Ctrl+C cancels.
    const std::string prefix = "Cancel (F3) - ";
    const std::string port = caption.rfind(prefix, 0) == 0 ? caption.substr(prefix.size()) : caption;
    std::cerr << "\r\033[K" << "probing " << port << " (Ctrl+C cancels)" << std::flush;
    shown_ = true;
  }
  // A line of our own (not a history line).
  void Print(const std::string& line) {
    if (quiet_) return;
    ClearStatus();
    std::cout << line << std::endl;
  }
  void ClearStatus() {
    if (!shown_) return;
    std::cerr << "\r\033[K" << std::flush;
    shown_ = false;
  }
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  bool quiet_, status_;
  bool shown_ = false;
  MessageHistory history_;
  std::vector<std::string> lines_;  // oldest first
};

// Runs onInterrupt on a thread of its own for every SIGINT/SIGTERM while alive.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> onInterrupt) {
    if (pipe2(pipe_, O_CLOEXEC) != 0) return;
    Pipe() = pipe_[1];
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      const char c = 'c';
      (void)!write(Pipe(), &c, 1);
    };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
    thread_ = std::thread([this, on = std::move(onInterrupt)] {
      char c = 0;
      while (read(pipe_[0], &c, 1) == 1 && c == 'c') on();
    });
  }
  ~InterruptWatcher() {
    if (!thread_.joinable()) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    const char quit = 'q';
    (void)!write(pipe_[1], &quit, 1);
    thread_.join();
    close(pipe_[0]);
    close(pipe_[1]);
  }
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  static int& Pipe() {
    static int fd = -1;
    return fd;
  }
  int pipe_[2] = {-1, -1};
  struct sigaction old_int_ {}, old_term_ {};
  std::thread thread_;
};

}  // namespace varo::cli
