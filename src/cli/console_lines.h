#pragma once
// The window's history and message boxes as lines for `varo detect` and
// `varo serial`: history lines on stdout as they come (kept for --json) and
// one status line on a terminal's stderr; console.h has the Ctrl+C watcher.
#include <iostream>
#include <string>
#include <vector>

#include "app/loader_ui.h"
#include "app/message_history.h"
#include "cli/console.h"
#include "serial/visible_text.h"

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
    std::cout << wire::VisibleText(line, wire::Breaks::kKeep) << std::endl;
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

}  // namespace varo::cli
