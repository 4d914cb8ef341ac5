#pragma once
// The serial log's file as the system handles it: an exclusive lock that
// other processes wait for, and appends that land whole or not at all.
// One implementation per system (log_file_<system>.cpp).
#include <cstdint>
#include <string>

namespace varo::serialno {

class LogFile {
 public:
  enum class Mode {
    Read,    // an existing file, to hold its lock
    Append,  // an existing file, to add to its end
    Create,  // made empty when missing, left as it is otherwise
  };
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Each step returns false and sets Error() (what failed, ": ", the system's
  // text) when it fails.
  bool Open(const std::string& path, Mode mode);
  // Waits until no other holder has the lock (advisory: reads and writes of
  // other handles are not blocked). Released by Close.
  bool Lock();
  // One write at the end of the file. When it stops short, the file is cut
  // back to its former end, so no part of a line stays behind.
  bool Append(const std::string& bytes);
  // To the disk, before the write counts as done.
  bool Flush();
  bool Close();

  bool IsOpen() const { return handle_ != kNone; }
  const std::string& Error() const { return error_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // the system's file descriptor or handle
  std::string path_;
  std::string error_;
};

}  // namespace varo::serialno
