#pragma once
// The serial log file ("serial-DB"): one line per serial number handed out,
// 8-bit text with CR LF line ends, only ever appended to. Reading it gives the
// highest and the last number; appending is one write under an advisory lock,
// flushed to disk before it counts as done.
#include <bitset>
#include <chrono>
#include <functional>
#include <istream>
#include <string>

#include "serialno/log_file.h"

namespace varo::serialno {

// How long a run waits for the log's lock while another station holds it
// (one device's write takes seconds) before it gives up and says so.
inline constexpr std::chrono::seconds kSerialLogLockPatience{30};

// n in decimal, left-padded with "0" to at least 5 characters.
std::string FormatSerial(int n);

// What the log says. Numbers are -1 when no line counts; the texts keep the
// blank that separates them from the number.
struct SerialLogSummary {
  int Max = -1;
  std::string MaxText;
  int Last = -1;
  std::string LastText;
  // Every number a line of the log holds (the blanks at the end, counted as
  // a line with 0 for Last, hold none).
  std::bitset<65535> Taken{};
  bool Holds(int n) const { return n >= 0 && n < 65535 && Taken.test(static_cast<std::size_t>(n)); }
  // What the dialog shows: the numbers and their texts.
  bool operator==(const SerialLogSummary& o) const {
    return Max == o.Max && MaxText == o.MaxText && Last == o.Last && LastText == o.LastText;
  }
};

// The highest number a device can hold; 65535 means "no serial".
constexpr int kMaxSerialNumber = 65534;

// Reads a log: a number (sign, "$" or "0x" accepted; digits up to the first
// other character) then the line's text; numbers outside 0..65534 count for
// nothing; blanks left after the last line count as one more line with 0.
// A UTF-8 byte-order mark at the very start is skipped.
SerialLogSummary ReadSerialLog(std::istream& in);
SerialLogSummary ReadSerialLogText(const std::string& bytes);

// "No " + FormatSerial(n) + ": " + text, or "<>" when n < 0.
std::string SerialDisplayLine(int n, const std::string& text);

// A file-name part made from an identification text: blanks trimmed at both
// ends, path separators and characters not allowed in file names removed, and
// "." / ".." refused (""), so the name stays inside its folder.
std::string SafeLogFileStem(const std::string& identText);

// Where the log file is, from the options and the device identification:
// parSerialFile as it is; else parSerialPath (the system's separator appended
// unless it ends in '/' or '\\', kept in the argument) + stem + ".serial"; else defaultFolder + stem + ".serial" with
// fromDefaultFolder set. "" when no stem is left.
std::string SerialLogFileName(const std::string& parSerialFile, std::string& parSerialPath,
                              const std::string& DeviceIdentStr, const std::string& defaultFolder,
                              bool& fromDefaultFolder);

// The line for n without its line end: FormatSerial(n), blank, date, blank,
// memo with every character below 32 replaced by a blank.
std::string SerialLogLine(int n, const std::string& date, const std::string& memo);
// The mark at the start of the info text of a line for a number the device
// acknowledged but did not confirm: it may hold the number, so it is spent,
// and a person looking for such devices finds them by this word.
inline constexpr const char* kUnconfirmedMark = "UNCONFIRMED";
// The info text of such a line.
std::string UnconfirmedMemo(const std::string& memo);
// Today in the user's short date format.
std::string TodayShortDate();

// An advisory lock on a log file, held from construction to destruction.
// Locking waits for other holders (other processes), up to `patience`.
class SerialLogLock {
 public:
  explicit SerialLogLock(const std::string& path, std::chrono::milliseconds patience = kSerialLogLockPatience);
  ~SerialLogLock();
  SerialLogLock(const SerialLogLock&) = delete;
  SerialLogLock& operator=(const SerialLogLock&) = delete;
  bool Locked() const { return file_.IsOpen(); }
  const std::string& Error() const { return error_; }

 private:
  LogFile file_;
  std::string error_;
};

// Creates an empty log file when none is there. False with error set on failure.
bool CreateSerialLog(const std::string& path, std::string& error);

// The serial log opened for reading and appending, under its exclusive lock
// from construction to destruction (waits for other holders up to `patience`,
// running `onWait` once when it has to). Opening needs
// an existing file that can be read and written, so a missing, read-only or
// unreadable log, a folder, or a file system without locks fails here, before
// anything else is done.
class LockedSerialLog {
 public:
  explicit LockedSerialLog(const std::string& path, std::chrono::milliseconds patience = kSerialLogLockPatience,
                           const std::function<void()>& onWait = {});
  ~LockedSerialLog();
  LockedSerialLog(const LockedSerialLog&) = delete;
  LockedSerialLog& operator=(const LockedSerialLog&) = delete;
  bool Ok() const { return file_.IsOpen(); }
  // Why the last step failed.
  const std::string& Error() const { return error_; }

  // Reads the whole log. False (error set) on a read error.
  bool Read(SerialLogSummary& summary);
  // Appends one line (display text; stored 8-bit, CR LF), first ending a last
  // line that has no line end, and flushes it to disk. On failure the file is
  // cut back to its size before, so it holds no fragment.
  bool Append(const std::string& line);
  // Proves that the line would go in: appends it and cuts it off again.
  bool TryAppend(const std::string& line);

 private:
  LogFile file_;
  std::string error_;
};

// Appends one line (display text; stored 8-bit with CR LF) in one write to an
// existing file, and flushes it to disk. Takes the file's lock for the write
// unless the caller already holds it (alreadyLocked). False with error set
// when any step fails; the file is then cut back to its size before.
bool AppendSerialLogLine(const std::string& path, const std::string& line, bool alreadyLocked,
                         std::string& error);

}  // namespace varo::serialno
