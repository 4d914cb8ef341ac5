// The serial log file: its name, reading the numbers, the line format, locked appending.
#include "serialno/serial_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>

#include "package/ansi_text.h"

namespace varo::serialno {

namespace {

constexpr int kMaxSerial = kMaxSerialNumber;
constexpr std::size_t kMaxNumberLength = 32;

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

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// flock, again when a signal cut the wait short.
int Flock(int fd, int operation) {
  int rc = 0;
  while ((rc = flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return rc;
}

// The whole file from its start, whatever the file position.
bool ReadAll(int fd, std::string& bytes, std::string& error, const std::string& path) {
  bytes.clear();
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = Errno("read " + path);
      return false;
    }
    if (n == 0) return true;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// Appends bytes at the end of the file; on any failure cuts the file back to
// the size it had, so that no fragment of a line stays. keep false: cut back
// after a write that went in too (a trial).
bool AppendAtEnd(int fd, const std::string& path, const std::string& line, bool keep, std::string& error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = Errno("stat " + path);
    return false;
  }
  const off_t before = st.st_size;
  // A last line without a line end (a hand edit) is ended first, or the new
  // number would be glued to it where no reader finds it.
  std::string bytes = Utf8ToAnsi(line) + "\r\n";
  if (before > 0) {
    char last = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd, &last, 1, before - 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) {
      error = n < 0 ? Errno("read " + path) : "read " + path + ": the file got shorter";
      return false;
    }
    if (last == '\r') bytes.insert(0, "\n");
    else if (last != '\n') bytes.insert(0, "\r\n");
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    // One write for the whole line unless the system takes less.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, before + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string of = std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes";
      error = n < 0 ? Errno("write " + path) + " after " + of : "write " + path + ": only " + of;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) {
    error = Errno("fsync " + path);
    ok = false;
  }
  if (ok && keep) return true;
  // Cut back: after a failure so that nothing of the line stays, after a trial by design.
  int rc = 0;
  while ((rc = ::ftruncate(fd, before)) != 0 && errno == EINTR) {
  }
  if (rc != 0 || ::fsync(fd) != 0) {
    const std::string cut = Errno("cut back " + path + " to " + std::to_string(before) + " bytes");
    error = ok ? cut : error + "; " + cut;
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
    if (parSerialPath.back() != '/') parSerialPath += '/';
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

SerialLogLock::SerialLogLock(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = Errno(path);
    return;
  }
  int rc = 0;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    error_ = Errno(path);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

SerialLogLock::~SerialLogLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool CreateSerialLog(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno(path);
    return false;
  }
  ::close(fd);
  return true;
}

bool AppendSerialLogLine(const std::string& path, const std::string& line, bool alreadyLocked, std::string& error) {
  if (path.empty()) {
    error = "no serial log file";
    return false;
  }
  // No O_CREAT: a log that went missing is a fault to report, not to paper over.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = Errno(path);
    return false;
  }
  bool ok = true;
  if (!alreadyLocked && Flock(fd, LOCK_EX) != 0) {
    error = Errno("lock " + path);
    ok = false;
  }
  ok = ok && AppendAtEnd(fd, path, line, true, error);
  if (::close(fd) != 0 && ok) {
    error = Errno("close " + path);
    ok = false;
  }
  return ok;
}

LockedSerialLog::LockedSerialLog(const std::string& path) : path_(path) {
  if (path.empty()) {
    error_ = "no serial log file";
    return;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error_ = Errno(path);
    return;
  }
  if (Flock(fd, LOCK_EX) != 0) {
    error_ = Errno("lock " + path);
    ::close(fd);
    return;
  }
  fd_ = fd;
}

LockedSerialLog::~LockedSerialLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool LockedSerialLog::Read(SerialLogSummary& summary) {
  std::string bytes;
  if (fd_ < 0 || !ReadAll(fd_, bytes, error_, path_)) return false;
  summary = ReadSerialLogText(bytes);
  return true;
}

bool LockedSerialLog::Append(const std::string& line) { return fd_ >= 0 && AppendAtEnd(fd_, path_, line, true, error_); }

bool LockedSerialLog::TryAppend(const std::string& line) {
  return fd_ >= 0 && AppendAtEnd(fd_, path_, line, false, error_);
}

}  // namespace varo::serialno
