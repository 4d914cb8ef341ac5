// The serial log's file on Windows: LockFileEx, WriteFile at the end,
// SetEndOfFile, FlushFileBuffers.
#include "serialno/log_file.h"

#include <windows.h>

#include <filesystem>

namespace varo::serialno {

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string SystemText(DWORD code) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n > 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

// Windows byte-range locks are mandatory for the bytes they cover, so the
// lock covers one byte far past any end of file: it excludes other lockers
// and leaves the file's data to every handle (the holder's second handle
// that appends included).
constexpr DWORD kLockOffsetLow = 0xFFFFFFFE;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

LogFile::~LogFile() {
  if (IsOpen()) CloseHandle(H(handle_));
}

bool LogFile::Open(const std::string& path, Mode mode) {
  path_ = path;
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (mode == Mode::Append) access = GENERIC_WRITE;
  if (mode == Mode::Create) {
    access = GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
  }
  const HANDLE h = CreateFileW(std::filesystem::path(path).wstring().c_str(), access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = path + ": " + SystemText(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool LogFile::Lock() {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return true;
  error_ = "lock " + path_ + ": " + SystemText(GetLastError());
  return false;
}

bool LogFile::Append(const std::string& bytes) {
  // Every writer holds the lock, so the end found here is still the end when
  // the write lands.
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(H(handle_), LARGE_INTEGER{}, &end, FILE_END)) {
    error_ = "write " + path_ + ": " + SystemText(GetLastError());
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(H(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (ok && written == bytes.size()) return true;
  error_ = ok ? "write " + path_ + ": only " + std::to_string(written) + " of " + std::to_string(bytes.size()) +
                    " bytes"
              : "write " + path_ + ": " + SystemText(GetLastError());
  if (written == 0) return false;
  if (!SetFilePointerEx(H(handle_), end, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle_)))
    error_ += "; cutting them off again failed: " + SystemText(GetLastError());
  return false;
}

bool LogFile::Flush() {
  if (FlushFileBuffers(H(handle_))) return true;
  error_ = "flush " + path_ + ": " + SystemText(GetLastError());
  return false;
}

bool LogFile::Close() {
  if (!IsOpen()) return true;
  const BOOL ok = CloseHandle(H(handle_));
  handle_ = kNone;
  if (ok) return true;
  error_ = "close " + path_ + ": " + SystemText(GetLastError());
  return false;
}

}  // namespace varo::serialno
