// The serial log's file on Linux: flock, O_APPEND, ftruncate, fsync.
#include "serialno/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varo::serialno {

namespace {

// The descriptor is stored widened in handle_ and narrowed back here.
int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

LogFile::~LogFile() {
  if (IsOpen()) ::close(Fd(handle_));
}

bool LogFile::Open(const std::string& path, Mode mode) {
  path_ = path;
  // O_CLOEXEC keeps the descriptor, and the flock attached to it, out of programs started with
  // exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    // No O_CREAT: a log that went missing is a fault to report, not to paper over.
    case Mode::Append: flags |= O_WRONLY | O_APPEND; break;
    // Without O_TRUNC, an existing file keeps its contents; the 0644 mode applies only when the
    // file is created, and the umask still applies.
    case Mode::Create: flags |= O_WRONLY | O_CREAT; break;
    case Mode::Update: flags |= O_RDWR; break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool LogFile::TryLock(bool& busy) {
  int rc = 0;
  // The call is retried only when a signal interrupts it; LOCK_NB means it never blocks, so all
  // waiting happens in Lock.
  while ((rc = flock(Fd(handle_), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // Only EWOULDBLOCK counts as busy; any other errno is reported as a failure.
  busy = rc != 0 && errno == EWOULDBLOCK;
  if (rc != 0 && !busy) error_ = "lock " + path_ + ": " + std::strerror(errno);
  return rc == 0;
}

bool LogFile::Append(const std::string& bytes) {
  // The size before the write is taken here so that a short write can be cut back to it.
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) {
    error_ = "write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  ssize_t n = 0;
  // A short write is not continued. O_APPEND places the bytes at the current end of the file.
  while ((n = ::write(Fd(handle_), bytes.data(), bytes.size())) < 0 && errno == EINTR) {
  }
  if (n >= 0 && static_cast<std::size_t>(n) == bytes.size()) return true;
  if (n < 0) {  // a failed write wrote nothing
    error_ = "write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  error_ = "write " + path_ + ": only " + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes";
  // With a 1000-byte file and 20 of 50 bytes written, the file is cut back to 1000 bytes.
  if (::ftruncate(Fd(handle_), st.st_size) != 0)
    error_ += "; cutting them off again failed: " + std::string(std::strerror(errno));
  return false;
}

bool LogFile::Size(std::int64_t& size) {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) {
    error_ = "stat " + path_ + ": " + std::strerror(errno);
    return false;
  }
  size = st.st_size;
  return true;
}

bool LogFile::ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) {
  bytes.assign(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    // pread leaves the file offset unchanged. When the end of the file is reached (n == 0), the
    // loop stops; a 100-byte file read at offset 90 for 20 bytes returns 10 bytes.
    const ssize_t n = ::pread(Fd(handle_), bytes.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = "read " + path_ + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

bool LogFile::WriteAt(std::int64_t offset, const std::string& bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    // One write for the whole line unless the system takes less.
    const ssize_t n = ::pwrite(Fd(handle_), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as a failure so that the loop cannot spin forever.
    if (n <= 0) {
      const std::string of = std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes";
      error_ = n < 0 ? "write " + path_ + ": " + std::strerror(errno) + " after " + of
                     : "write " + path_ + ": only " + of;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LogFile::CutTo(std::int64_t size) {
  int rc = 0;
  while ((rc = ::ftruncate(Fd(handle_), static_cast<off_t>(size))) != 0 && errno == EINTR) {
  }
  if (rc == 0) return true;
  error_ = "cut back " + path_ + " to " + std::to_string(size) + " bytes: " + std::strerror(errno);
  return false;
}

bool LogFile::Flush() {
  if (::fsync(Fd(handle_)) == 0) return true;
  error_ = "fsync " + path_ + ": " + std::strerror(errno);
  return false;
}

// handle_ is cleared even when close fails, so the destructor never closes the descriptor a second
// time; closing also releases the flock.
bool LogFile::Close() {
  if (!IsOpen()) return true;
  const int rc = ::close(Fd(handle_));
  handle_ = kNone;
  if (rc == 0) return true;
  error_ = "close " + path_ + ": " + std::strerror(errno);
  return false;
}

}  // namespace varo::serialno
