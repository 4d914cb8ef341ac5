// The serial log file: its name, reading the numbers, the line format, locked appending.
#include "serialno/serial_log.h"

#include <QDate>
#include <QLocale>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>

#include "package/ansi_text.h"

namespace varo::serialno {

namespace {

constexpr int kMaxSerial = kMaxSerialNumber;
constexpr std::size_t kMaxNumberLength = 32;
// What a folder gets before the log's name when it ends in no separator.
constexpr char kFolderSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sign, "$" or "0x" prefix, then the digits up to the first other character.
// Nothing when no digit is there at all.
std::optional<long long> ParseNumber(const std::string& token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int base = 10;
  if (i < token.size() && token[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < token.size() && token[i] == '0' && (token[i + 1] == 'x' || token[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  long long value = 0;
  bool any = false;
  for (; i < token.size(); ++i) {
    const int d = HexDigit(token[i]);
    if (d < 0 || d >= base) break;
    any = true;
    if (value < (1LL << 40)) value = value * base + d;  // far past the range is as good as any
  }
  if (!any) return std::nullopt;
  return negative ? -value : value;
}

// The whole file from its start.
bool ReadAll(LogFile& file, std::string& bytes) {
  std::int64_t size = 0;
  return file.Size(size) && file.ReadAt(0, static_cast<std::size_t>(size), bytes);
}

// Appends a line at the end of the file; on any failure cuts the file back to
// the size it had, so that no fragment of a line stays. keep false: cut back
// after a write that went in too (a trial).
bool AppendAtEnd(LogFile& file, const std::string& line, bool keep, std::string& error) {
  std::int64_t before = 0;
  if (!file.Size(before)) {
    error = file.Error();
    return false;
  }
  // A last line without a line end (a hand edit) is ended first, or the new
  // number would be glued to it where no reader finds it.
  std::string bytes = Utf8ToAnsi(line) + "\r\n";
  if (before > 0) {
    std::string last;
    if (!file.ReadAt(before - 1, 1, last)) {
      error = file.Error();
      return false;
    }
    if (last.size() != 1) {
      error = "the serial log got shorter while it was locked";
      return false;
    }
    if (last[0] == '\r') bytes.insert(0, "\n");
    else if (last[0] != '\n') bytes.insert(0, "\r\n");
  }
  std::size_t done = 0;
  bool ok = file.WriteAt(before, bytes, done) && file.Flush();
  if (!ok) error = file.Error();
  if (ok && keep) return true;
  // Cut back: after a failure so that nothing of the line stays, after a trial by design.
  if (!file.CutTo(before) || !file.Flush()) {
    error = ok ? file.Error() : error + "; " + file.Error();
    return false;
  }
  return ok;
}

}  // namespace

std::string FormatSerial(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 5) s.insert(0, 5 - s.size(), '0');
  return s;
}

SerialLogSummary ReadSerialLogText(const std::string& bytes) {
  SerialLogSummary r;
  const auto count = [&r](long long n, const std::string& text, bool real = true) {
    if (n < 0 || n > kMaxSerial) return;
    const int v = static_cast<int>(n);
    if (real) r.Taken.set(static_cast<std::size_t>(v));
    if (v > r.Max) {
      r.Max = v;
      r.MaxText = text;
    }
    r.Last = v;
    r.LastText = text;
  };
  std::size_t pos = 0;
  const std::size_t end = bytes.size();
  // A byte-order mark (editors that save UTF-8 add one) is not part of the first number.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < end) {
    const std::size_t start = pos;
    while (pos < end && IsBlank(bytes[pos])) ++pos;
    if (pos == end) {
      // Nothing but blanks after the last line: one more line, number 0.
      if (pos > start) count(0, "", false);
      break;
    }
    std::size_t tokenEnd = pos;
    while (tokenEnd < end && !IsBlank(bytes[tokenEnd]) && tokenEnd - pos < kMaxNumberLength) ++tokenEnd;
    const std::string token = bytes.substr(pos, tokenEnd - pos);
    std::size_t lineEnd = bytes.find('\n', tokenEnd);
    if (lineEnd == std::string::npos) lineEnd = end;
    std::string text = bytes.substr(tokenEnd, lineEnd - tokenEnd);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (const auto n = ParseNumber(token)) count(*n, AnsiToUtf8(text));
    pos = lineEnd < end ? lineEnd + 1 : end;
  }
  return r;
}

SerialLogSummary ReadSerialLog(std::istream& in) {
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadSerialLogText(bytes);
}

std::string SerialDisplayLine(int n, const std::string& text) {
  if (n < 0) return "<>";
  return "No " + FormatSerial(n) + ": " + text;
}

std::string SafeLogFileStem(const std::string& identText) {
  std::size_t first = 0, last = identText.size();
  while (first < last && IsBlank(identText[first])) ++first;
  while (last > first && IsBlank(identText[last - 1])) --last;
  std::string stem;
  for (std::size_t i = first; i < last; ++i) {
    const char c = identText[i];
    if (static_cast<unsigned char>(c) < ' ' || std::strchr("/\\:*?\"<>|", c) != nullptr) continue;
    stem += c;
  }
  if (stem == "." || stem == "..") return {};
  return stem;
}

std::string SerialLogFileName(const std::string& parSerialFile, std::string& parSerialPath,
                              const std::string& DeviceIdentStr, const std::string& defaultFolder,
                              bool& fromDefaultFolder) {
  fromDefaultFolder = false;
  if (!parSerialFile.empty()) return parSerialFile;
  const std::string stem = SafeLogFileStem(DeviceIdentStr);
  if (!parSerialPath.empty()) {
    // A Windows folder may end in either separator; adding '/' after '\\'
    // would give a name no Windows dialog shows that way.
    if (parSerialPath.back() != '/' && parSerialPath.back() != '\\') parSerialPath += kFolderSeparator;
    return stem.empty() ? std::string() : parSerialPath + stem + ".serial";
  }
  fromDefaultFolder = true;
  return stem.empty() ? std::string() : defaultFolder + stem + ".serial";
}

std::string SerialLogLine(int n, const std::string& date, const std::string& memo) {
  std::string text = memo;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  return FormatSerial(n) + " " + date + " " + text;
}

std::string UnconfirmedMemo(const std::string& memo) {
  return memo.empty() ? std::string(kUnconfirmedMark) : std::string(kUnconfirmedMark) + " " + memo;
}

std::string TodayShortDate() {
  return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
}

SerialLogLock::SerialLogLock(const std::string& path, std::chrono::milliseconds patience) {
  if (!file_.Open(path, LogFile::Mode::Read) || !file_.Lock(patience)) {
    error_ = file_.Error();
    file_.Close();
  }
}

SerialLogLock::~SerialLogLock() = default;

bool CreateSerialLog(const std::string& path, std::string& error) {
  LogFile file;
  if (!file.Open(path, LogFile::Mode::Create) || !file.Close()) {
    error = file.Error();
    return false;
  }
  return true;
}

bool AppendSerialLogLine(const std::string& path, const std::string& line, bool alreadyLocked, std::string& error) {
  if (path.empty()) {
    error = "no serial log file";
    return false;
  }
  LogFile file;
  // No creation: a log that went missing is a fault to report, not to paper over.
  bool ok = file.Open(path, LogFile::Mode::Update) && (alreadyLocked || file.Lock(kSerialLogLockPatience));
  if (!ok) error = file.Error();
  ok = ok && AppendAtEnd(file, line, true, error);
  if (!file.Close() && ok) {
    error = file.Error();
    ok = false;
  }
  return ok;
}

LockedSerialLog::LockedSerialLog(const std::string& path, std::chrono::milliseconds patience,
                                 const std::function<void()>& onWait) {
  if (path.empty()) {
    error_ = "no serial log file";
    return;
  }
  if (!file_.Open(path, LogFile::Mode::Update) || !file_.Lock(patience, onWait)) {
    error_ = file_.Error();
    file_.Close();
  }
}

LockedSerialLog::~LockedSerialLog() = default;

bool LockedSerialLog::Read(SerialLogSummary& summary) {
  std::string bytes;
  if (!Ok()) return false;
  if (!ReadAll(file_, bytes)) {
    error_ = file_.Error();
    return false;
  }
  summary = ReadSerialLogText(bytes);
  return true;
}

bool LockedSerialLog::Append(const std::string& line) { return Ok() && AppendAtEnd(file_, line, true, error_); }

bool LockedSerialLog::TryAppend(const std::string& line) { return Ok() && AppendAtEnd(file_, line, false, error_); }

}  // namespace varo::serialno
