#pragma once
// What this program copy has learnt of serial logs while it runs: which logs
// it has used, which numbers went into a device without their line, which
// log could not be written last time, and which log a device's name led to.
// A log that then disappears, or a number that was spent, must not be
// forgotten by the next run: that is how one number goes into two devices.
// Shared by every run of the process (the window's, each station slot's).
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace varo::serialno {

class SerialLogsInUse {
 public:
  // The one of this process.
  static SerialLogsInUse& Process();

  // A log this copy has read or created.
  void MarkUsed(const std::string& log);
  bool Used(const std::string& log) const;

  // "Create new file?" was answered for this log (asked once per log).
  void MarkAsked(const std::string& log);
  bool Asked(const std::string& log) const;

  // A number that went (or may have gone) into a device without its line in the log.
  void Spend(const std::string& log, int number);
  bool Spent(const std::string& log, int number) const;

  // The log could not be written (the error); cleared by a write that works.
  void SetUnwritable(const std::string& log, const std::string& error);
  void ClearUnwritable(const std::string& log);
  std::optional<std::string> Unwritable(const std::string& log) const;

  // The log a name from the default folder led to, and the stored folder
  // setting it came from: kept until that setting changes.
  struct Pin {
    std::string file;
    std::string setting;
  };
  std::optional<Pin> Pinned(const std::string& stem) const;
  void SetPin(const std::string& stem, const Pin& pin);

  // Everything forgotten (a new session).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::set<std::string> used_, asked_;
  std::map<std::string, std::set<int>> spent_;
  std::map<std::string, std::string> unwritable_;
  std::map<std::string, Pin> pins_;
};

// The key a log is known by: absolute and lexically normal, so "./x" and "x" are one log.
std::string LogKey(const std::string& log);

}  // namespace varo::serialno
