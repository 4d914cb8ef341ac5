#pragma once
// The console as varo's commands use it: whether stderr is a terminal that
// takes the status line's control sequences, and the user's interrupt
// (Ctrl+C; on Linux also SIGTERM, on Windows also the console's close), and
// the command line and output as UTF-8, the program's own text.
// One implementation per system (console_<system>.cpp).
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varo::cli {

// A terminal that takes cursor moves and erasing ("ESC [K", "ESC [J"): not a
// pipe or file, not TERM=dumb, not wine's console (which prints them as text).
bool StderrIsTerminal();

// The terminal's size in characters; 0 where it is not known.
struct TerminalSize {
  int columns = 0;
  int rows = 0;
};
TerminalSize StderrTerminalSize();

// The arguments as UTF-8. On Windows argv is in the ANSI code page, which
// lacks most of the world's letters: the wide command line is read instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// While alive, a console shows the program's UTF-8 output as such (a Windows
// console would read it in its own code page); its page is given back after.
class Utf8ConsoleOutput {
 public:
  Utf8ConsoleOutput();
  ~Utf8ConsoleOutput();
  Utf8ConsoleOutput(const Utf8ConsoleOutput&) = delete;
  Utf8ConsoleOutput& operator=(const Utf8ConsoleOutput&) = delete;

 private:
  [[maybe_unused]] unsigned previous_ = 0;  // the console's page before (Windows)
};

// Runs onInterrupt on a thread of its own for every interrupt while alive: Ctrl+C
// and SIGTERM, and on Linux SIGHUP (the terminal closed). On Linux it also
// ignores SIGPIPE meanwhile, so a reader of the output that goes away fails the
// writes and the run goes on.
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
