#pragma once
// The console as varo's commands use it: whether stderr is a terminal that
// takes the status line's control sequences, and the user's interrupt
// (Ctrl+C; on Linux also SIGTERM, on Windows also the console's close).
// One implementation per system (console_<system>.cpp).
#include <functional>
#include <memory>

namespace varo::cli {

bool StderrIsTerminal();

// Runs onInterrupt on a thread of its own for every interrupt while alive.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varo::cli
