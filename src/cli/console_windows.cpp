// The console on Windows: a console stderr with virtual-terminal sequences
// switched on, and Ctrl+C, Ctrl+Break and the console's close through the
// console control handler, which the system runs on a thread of its own.
#include "cli/console.h"

#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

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

std::string Utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

Utf8ConsoleOutput::Utf8ConsoleOutput() : previous_(GetConsoleOutputCP()) {
  if (previous_ != 0) SetConsoleOutputCP(CP_UTF8);
}

Utf8ConsoleOutput::~Utf8ConsoleOutput() {
  if (previous_ != 0) SetConsoleOutputCP(previous_);
}

namespace {
// Wine's console takes the mode flag but prints the sequences as text.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
}  // namespace

bool StderrIsTerminal() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
  if (UnderWine()) return false;
  // The status line redraws itself with "\r" and "ESC [K".
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

TerminalSize StderrTerminalSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return {};
  return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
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
