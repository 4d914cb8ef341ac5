#include "device/event.h"

namespace varo::device {

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
  if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
  if (!manual_) set_ = false;
  return true;
}

}  // namespace varo::device
