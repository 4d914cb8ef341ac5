#pragma once
// The program's message history: one time-stamped line per message, newest on
// top, at most kMaxLines.
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace varo {

// The text with every character below 32 replaced by a blank, as the
// history shows a device's texts (no escape sequence reaches a terminal).
std::string BlankControls(std::string text);

class MessageHistory {
 public:
  static constexpr std::size_t kMaxLines = 51;

  // time + ": " + text, every character below 32 replaced by a blank.
  static std::string FormatLine(const std::string& text, std::chrono::system_clock::time_point when);

  // Adds the message; returns the line as added.
  const std::string& Add(const std::string& text,
                         std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
  void Clear() { lines_.clear(); }
  const std::deque<std::string>& Lines() const { return lines_; }  // newest first

 private:
  std::deque<std::string> lines_;
};

}  // namespace varo
