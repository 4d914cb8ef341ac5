// What this program copy knows of the serial logs it has used.
#include "serialno/logs_in_use.h"

#include <filesystem>

#include "platform/utf8_path.h"

namespace varo::serialno {

// Empty stays empty, so it never turns into a key for the current folder. If absolute() fails, the
// path is normalised as given. Example: "./x" and "x" both become <current folder>/x.
std::string LogKey(const std::string& log) {
  if (log.empty()) return log;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(log), ec);
  return Utf8FromPath((ec ? PathFromUtf8(log) : absolute).lexically_normal());
}

// A function-local static is built once, on first call, and C++ makes that thread-safe; every
// caller then shares this one object until the program exits.
SerialLogsInUse& SerialLogsInUse::Process() {
  static SerialLogsInUse logs;
  return logs;
}

// Every log goes through LogKey, so relative and absolute spellings of one file count as one
// entry; the single mutex guards all five collections.
void SerialLogsInUse::MarkUsed(const std::string& log) {
  const std::lock_guard lock(mutex_);
  used_.insert(LogKey(log));
}

bool SerialLogsInUse::Used(const std::string& log) const {
  const std::lock_guard lock(mutex_);
  return used_.count(LogKey(log)) != 0;
}

void SerialLogsInUse::MarkAsked(const std::string& log) {
  const std::lock_guard lock(mutex_);
  asked_.insert(LogKey(log));
}

bool SerialLogsInUse::Asked(const std::string& log) const {
  const std::lock_guard lock(mutex_);
  return asked_.count(LogKey(log)) != 0;
}

void SerialLogsInUse::Spend(const std::string& log, int number) {
  const std::lock_guard lock(mutex_);
  // Numbers are kept per log key, so a number spent in one log says nothing about another log.
  spent_[LogKey(log)].insert(number);
}

bool SerialLogsInUse::Spent(const std::string& log, int number) const {
  const std::lock_guard lock(mutex_);
  // find, not operator[], so a query on an unknown log adds no empty entry.
  const auto it = spent_.find(LogKey(log));
  return it != spent_.end() && it->second.count(number) != 0;
}

void SerialLogsInUse::SetUnwritable(const std::string& log, const std::string& error) {
  const std::lock_guard lock(mutex_);
  // Assignment replaces any earlier error for this log; only the latest one is kept.
  unwritable_[LogKey(log)] = error;
}

void SerialLogsInUse::ClearUnwritable(const std::string& log) {
  const std::lock_guard lock(mutex_);
  unwritable_.erase(LogKey(log));
}

std::optional<std::string> SerialLogsInUse::Unwritable(const std::string& log) const {
  const std::lock_guard lock(mutex_);
  const auto it = unwritable_.find(LogKey(log));
  if (it == unwritable_.end()) return std::nullopt;
  return it->second;
}

std::optional<SerialLogsInUse::Pin> SerialLogsInUse::Pinned(const std::string& stem) const {
  const std::lock_guard lock(mutex_);
  // Pins are keyed by the stem exactly as given, not through LogKey, since a stem is not a path.
  const auto it = pins_.find(stem);
  if (it == pins_.end()) return std::nullopt;
  return it->second;
}

void SerialLogsInUse::SetPin(const std::string& stem, const Pin& pin) {
  const std::lock_guard lock(mutex_);
  pins_[stem] = pin;
}

// Only the contents go; references from Process() stay valid.
void SerialLogsInUse::Clear() {
  const std::lock_guard lock(mutex_);
  used_.clear();
  asked_.clear();
  spent_.clear();
  unwritable_.clear();
  pins_.clear();
}

}  // namespace varo::serialno
