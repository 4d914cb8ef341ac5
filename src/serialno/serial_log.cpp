// The serial log file: its name, reading the numbers, the line format, locked appending.
#include "serialno/serial_log.h"

#include <QDate>
#include <QLocale>

#include <cstring>
#include <iterator>
#include <optional>

#include "package/ansi_text.h"

namespace varo::serialno {

namespace {

constexpr int kMaxSerial = 65534;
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

}  // namespace

std::string FormatSerial(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 5) s.insert(0, 5 - s.size(), '0');
  return s;
}

SerialLogSummary ReadSerialLogText(const std::string& bytes) {
  SerialLogSummary r;
  const auto count = [&r](long long n, const std::string& text) {
    if (n < 0 || n > kMaxSerial) return;
    const int v = static_cast<int>(n);
    if (v > r.Max) {
      r.Max = v;
      r.MaxText = text;
    }
    r.Last = v;
    r.LastText = text;
  };
  std::size_t pos = 0;
  const std::size_t end = bytes.size();
  while (pos < end) {
    const std::size_t start = pos;
    while (pos < end && IsBlank(bytes[pos])) ++pos;
    if (pos == end) {
      // Nothing but blanks after the last line: one more line, number 0.
      if (pos > start) count(0, "");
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

std::string TodayShortDate() {
  return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
}

SerialLogLock::SerialLogLock(const std::string& path) {
  if (!file_.Open(path, LogFile::Mode::Read) || !file_.Lock()) {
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
  const std::string bytes = Utf8ToAnsi(line) + "\r\n";
  LogFile file;
  // One write, so that lines from two writers never interleave.
  bool ok = file.Open(path, LogFile::Mode::Append) && (alreadyLocked || file.Lock()) && file.Append(bytes) &&
            file.Flush();
  if (!ok) error = file.Error();
  if (!file.Close() && ok) {
    error = file.Error();
    ok = false;
  }
  return ok;
}

}  // namespace varo::serialno
