/*
 * Keeps the message history, newest line first. Each message gets a local HH:MM:SS stamp and has
 * its control characters blanked before Add pushes it to the front of a deque capped at kMaxLines.
 */
#include "app/message_history.h"

#include <ctime>

namespace varo {

std::string BlankControls(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

std::string MessageHistory::FormatLine(const std::string& text, std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  return BlankControls(std::string(stamp) + ": " + text);
}

const std::string& MessageHistory::Add(const std::string& text, std::chrono::system_clock::time_point when) {
  while (lines_.size() > kMaxLines - 1) lines_.pop_back();
  lines_.push_front(FormatLine(text, when));
  return lines_.front();
}

}  // namespace varo
