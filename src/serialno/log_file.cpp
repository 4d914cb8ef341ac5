// What the two systems' log files share: waiting for the lock, with patience.
#include "serialno/log_file.h"

#include <thread>

namespace varo::serialno {

namespace {

// Neither flock nor LockFileEx waits with a time limit: the lock is tried
// again at this pace. A holder keeps it for one device's write (seconds).
constexpr auto kLockRetry = std::chrono::milliseconds(100);

}  // namespace

bool LogFile::Lock(std::chrono::milliseconds patience, const std::function<void()>& onWait) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool told = false;
  for (;;) {
    bool busy = false;
    if (TryLock(busy)) return true;
    if (!busy) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience).count();
      error_ = path_ + " is in use by another program (its lock stayed taken for " + std::to_string(seconds) + " s)";
      return false;
    }
    if (!told && onWait) onWait();
    told = true;
    std::this_thread::sleep_for(kLockRetry);
  }
}

}  // namespace varo::serialno
