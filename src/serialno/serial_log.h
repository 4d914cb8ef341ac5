#pragma once
// The serial log file ("serial-DB"): one line per serial number handed out,
// 8-bit text with CR LF line ends, only ever appended to. Reading it gives the
// highest and the last number; appending is one write under an advisory lock,
// flushed to disk before it counts as done.
#include <istream>
#include <string>

#include "serialno/log_file.h"

namespace varo::serialno {

// n in decimal, left-padded with "0" to at least 5 characters.
std::string FormatSerial(int n);

// What the log says. Numbers are -1 when no line counts; the texts keep the
// blank that separates them from the number.
struct SerialLogSummary {
  int Max = -1;
  std::string MaxText;
  int Last = -1;
  std::string LastText;
  bool operator==(const SerialLogSummary&) const = default;
};

// Reads a log: a number (sign, "$" or "0x" accepted; digits up to the first
// other character) then the line's text; numbers outside 0..65534 count for
// nothing; blanks left after the last line count as one more line with 0.
SerialLogSummary ReadSerialLog(std::istream& in);
SerialLogSummary ReadSerialLogText(const std::string& bytes);

// "No " + FormatSerial(n) + ": " + text, or "<>" when n < 0.
std::string SerialDisplayLine(int n, const std::string& text);

// A file-name part made from an identification text: blanks trimmed at both
// ends, path separators and characters not allowed in file names removed, and
// "." / ".." refused (""), so the name stays inside its folder.
std::string SafeLogFileStem(const std::string& identText);

// Where the log file is, from the options and the device identification:
// parSerialFile as it is; else parSerialPath (a '/' appended, kept in the
// argument) + stem + ".serial"; else defaultFolder + stem + ".serial" with
// fromDefaultFolder set. "" when no stem is left.
std::string SerialLogFileName(const std::string& parSerialFile, std::string& parSerialPath,
                              const std::string& DeviceIdentStr, const std::string& defaultFolder,
                              bool& fromDefaultFolder);

// The line for n without its line end: FormatSerial(n), blank, date, blank,
// memo with every character below 32 replaced by a blank.
std::string SerialLogLine(int n, const std::string& date, const std::string& memo);
// Today in the user's short date format.
std::string TodayShortDate();

// An advisory lock on a log file, held from construction to destruction.
// Locking waits for other holders (other processes).
class SerialLogLock {
 public:
  explicit SerialLogLock(const std::string& path);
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

// Appends one line (display text; stored 8-bit with CR LF) in one write to an
// existing file, and flushes it to disk. Takes the file's lock for the write
// unless the caller already holds it (alreadyLocked). False with error set
// when any step fails; the line is then not known to be in the file.
bool AppendSerialLogLine(const std::string& path, const std::string& line, bool alreadyLocked,
                         std::string& error);

}  // namespace varo::serialno
