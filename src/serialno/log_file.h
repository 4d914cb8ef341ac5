#pragma once
// The serial log's file as the system handles it: an exclusive lock that
// other processes wait for, and appends that land whole or not at all.
// One implementation per system (log_file_<system>.cpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace varo::serialno {

class LogFile {
 public:
  enum class Mode {
    Read,    // an existing file, to hold its lock
    Append,  // an existing file, to add to its end
    Create,  // made empty when missing, left as it is otherwise
    Update,  // an existing file, to read and to write at given places
  };
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Each step returns false and sets Error() (what failed, ": ", the system's
  // text) when it fails.
  bool Open(const std::string& path, Mode mode);
  // Takes the lock (advisory: reads and writes of other handles are not
  // blocked), waiting while another holder has it: up to `patience`, then
  // false with Error() telling the log is in use. `onWait` runs once when the
  // lock is not free at first, so the user learns why nothing happens.
  // Released by Close.
  bool Lock(std::chrono::milliseconds patience, const std::function<void()>& onWait = {});
  // One write at the end of the file. When it stops short, the file is cut
  // back to its former end, so no part of a line stays behind.
  bool Append(const std::string& bytes);
  // The file's size now.
  bool Size(std::int64_t& size);
  // Up to `count` bytes from `offset` (fewer at the end of the file).
  bool ReadAt(std::int64_t offset, std::size_t count, std::string& bytes);
  // All of `bytes` at `offset`; `done` tells how many went in when it fails.
  bool WriteAt(std::int64_t offset, const std::string& bytes, std::size_t& done);
  // Cuts the file to `size` bytes.
  bool CutTo(std::int64_t size);
  // To the disk, before the write counts as done.
  bool Flush();
  bool Close();

  bool IsOpen() const { return handle_ != kNone; }
  const std::string& Error() const { return error_; }

 private:
  // One attempt, without waiting: true when taken; `busy` when another holder
  // has it (else Error() tells what failed).
  bool TryLock(bool& busy);

  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // the system's file descriptor or handle
  std::string path_;
  std::string error_;
};

}  // namespace varo::serialno
