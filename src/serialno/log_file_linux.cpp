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

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

LogFile::~LogFile() {
  if (IsOpen()) ::close(Fd(handle_));
}

bool LogFile::Open(const std::string& path, Mode mode) {
  path_ = path;
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    // No O_CREAT: a log that went missing is a fault to report, not to paper over.
    case Mode::Append: flags |= O_WRONLY | O_APPEND; break;
    case Mode::Create: flags |= O_WRONLY | O_CREAT; break;
  }
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    error_ = path + ": " + std::strerror(errno);
    return false;
  }
  handle_ = fd;
  return true;
}

bool LogFile::Lock() {
  int rc = 0;
  while ((rc = flock(Fd(handle_), LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) error_ = "lock " + path_ + ": " + std::strerror(errno);
  return rc == 0;
}

bool LogFile::Append(const std::string& bytes) {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) {
    error_ = "write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  ssize_t n = 0;
  while ((n = ::write(Fd(handle_), bytes.data(), bytes.size())) < 0 && errno == EINTR) {
  }
  if (n >= 0 && static_cast<std::size_t>(n) == bytes.size()) return true;
  if (n < 0) {  // a failed write wrote nothing
    error_ = "write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  error_ = "write " + path_ + ": only " + std::to_string(n) + " of " + std::to_string(bytes.size()) + " bytes";
  if (::ftruncate(Fd(handle_), st.st_size) != 0)
    error_ += "; cutting them off again failed: " + std::string(std::strerror(errno));
  return false;
}

bool LogFile::Flush() {
  if (::fsync(Fd(handle_)) == 0) return true;
  error_ = "fsync " + path_ + ": " + std::strerror(errno);
  return false;
}

bool LogFile::Close() {
  if (!IsOpen()) return true;
  const int rc = ::close(Fd(handle_));
  handle_ = kNone;
  if (rc == 0) return true;
  error_ = "close " + path_ + ": " + std::strerror(errno);
  return false;
}

}  // namespace varo::serialno
