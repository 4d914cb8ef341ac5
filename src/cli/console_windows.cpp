// The console on Windows: a console stderr with virtual-terminal sequences
// switched on, and Ctrl+C, Ctrl+Break and the console's close through the
// console control handler, which the system runs on a thread of its own.
#include "cli/console.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace varo::cli {

namespace {

// Enough for a cancelled transfer to end and report, and within the five
// seconds the system gives a closing console before it ends the process.
constexpr auto kCloseGrace = std::chrono::milliseconds(4000);

std::mutex g_mutex;
std::condition_variable g_gone;
std::function<void()>* g_onInterrupt = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  std::unique_lock lock(g_mutex);
  if (g_onInterrupt == nullptr) return FALSE;  // the default: end the process
  (*g_onInterrupt)();
  // After the handler returns from a close, the process is ended: let the
  // run wind down (its watcher goes away) first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    g_gone.wait_for(lock, kCloseGrace, [] { return g_onInterrupt == nullptr; });
  return TRUE;
}

}  // namespace

bool StderrIsTerminal() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
  // The status line redraws itself with "\r" and "ESC [K".
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

struct InterruptWatcher::Impl {
  std::function<void()> onInterrupt;
};

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : impl_(std::make_unique<Impl>()) {
  impl_->onInterrupt = std::move(onInterrupt);
  {
    const std::lock_guard lock(g_mutex);
    g_onInterrupt = &impl_->onInterrupt;
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  {
    const std::lock_guard lock(g_mutex);
    g_onInterrupt = nullptr;
  }
  g_gone.notify_all();
}

}  // namespace varo::cli
