// The serial log's file on Windows: LockFileEx, WriteFile at the end,
// SetEndOfFile, FlushFileBuffers.
#include "serialno/log_file.h"

#include <windows.h>

#include <filesystem>

#include "platform/utf8_path.h"

namespace varo::serialno {

namespace {

// The HANDLE is stored in handle_ as an integer and cast back here.
HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The wide form: the ANSI one comes in the system's code page (CP1251 on a
// Russian Windows), which the UTF-8 history would garble.
std::string SystemText(DWORD code) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate `text`, which is freed with LocalFree
  // below.
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s;
  if (n > 0 && text != nullptr) {
    // The first call measures the UTF-8 length and the second converts into the sized string; n
    // counts wide characters without the terminator.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), s.data(), size, nullptr, nullptr);
  }
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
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
  // Read keeps these defaults. Create uses OPEN_ALWAYS, which makes a missing file and leaves an
  // existing one as it is.
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  if (mode == Mode::Append) access = GENERIC_WRITE;
  if (mode == Mode::Create) {
    access = GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
  }
  if (mode == Mode::Update) access = GENERIC_READ | GENERIC_WRITE;
  // All three sharing modes let other handles and processes read, write and delete the file while
  // it is open; only the lock keeps writers apart. The UTF-8 path is converted to the wide form
  // first.
  const HANDLE h = CreateFileW(PathFromUtf8(path).wstring().c_str(), access,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = path + ": " + SystemText(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool LogFile::TryLock(bool& busy) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  // LOCKFILE_FAIL_IMMEDIATELY makes this a single attempt, and the OVERLAPPED supplies the one
  // locked byte's offset.
  if (LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD code = GetLastError();
  // Only ERROR_LOCK_VIOLATION counts as busy; any other code is reported as a failure.
  busy = code == ERROR_LOCK_VIOLATION;
  if (!busy) error_ = "lock " + path_ + ": " + SystemText(code);
  return false;
}

bool LogFile::Append(const std::string& bytes) {
  // Every writer holds the lock, so the end found here is still the end when
  // the write lands.
  LARGE_INTEGER end{};
  // The handle is not in append mode, so the pointer is moved to the end here, and that end is
  // kept for cutting back.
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
  // A write that put nothing in leaves the file as it was, so there is nothing to cut back.
  if (written == 0) return false;
  // With the end at 1000 and 20 of 50 bytes written, the pointer goes back to 1000 and
  // SetEndOfFile drops the 20 bytes.
  if (!SetFilePointerEx(H(handle_), end, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle_)))
    error_ += "; cutting them off again failed: " + SystemText(GetLastError());
  return false;
}

bool LogFile::Size(std::int64_t& size) {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(H(handle_), &n)) {
    error_ = "size of " + path_ + ": " + SystemText(GetLastError());
    return false;
  }
  size = n.QuadPart;
  return true;
}

namespace {

// Splits the offset into the two halves that OVERLAPPED takes: 0x100000010 gives OffsetHigh 1 and
// Offset 0x10.
OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

bool LogFile::ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) {
  bytes.assign(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(got));
    DWORD n = 0;
    // With an OVERLAPPED, the read on this synchronous handle happens at the given offset;
    // ERROR_HANDLE_EOF and a zero count both end the read with whatever was read so far.
    if (!ReadFile(H(handle_), bytes.data() + got, static_cast<DWORD>(count - got), &n, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      error_ = "read " + path_ + ": " + SystemText(code);
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return true;
}

bool LogFile::WriteAt(std::int64_t offset, const std::string& bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
    DWORD n = 0;
    const BOOL ok = WriteFile(H(handle_), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, &at);
    // A successful call that wrote nothing is also treated as a failure, so the loop always ends.
    if (!ok || n == 0) {
      const std::string of = std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes";
      error_ = !ok ? "write " + path_ + ": " + SystemText(GetLastError()) + " after " + of
                   : "write " + path_ + ": only " + of;
      return false;
    }
    done += n;
  }
  return true;
}

bool LogFile::CutTo(std::int64_t size) {
  LARGE_INTEGER to{};
  to.QuadPart = size;
  // SetEndOfFile cuts the file at the pointer, so the pointer is moved to `size` first and is left
  // there.
  if (SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN) && SetEndOfFile(H(handle_))) return true;
  error_ = "cut back " + path_ + " to " + std::to_string(size) + " bytes: " + SystemText(GetLastError());
  return false;
}

bool LogFile::Flush() {
  if (FlushFileBuffers(H(handle_))) return true;
  error_ = "flush " + path_ + ": " + SystemText(GetLastError());
  return false;
}

// handle_ is cleared even when CloseHandle fails, so the destructor never closes it again; closing
// the handle also releases the byte-range lock.
bool LogFile::Close() {
  if (!IsOpen()) return true;
  const BOOL ok = CloseHandle(H(handle_));
  handle_ = kNone;
  if (ok) return true;
  error_ = "close " + path_ + ": " + SystemText(GetLastError());
  return false;
}

}  // namespace varo::serialno
