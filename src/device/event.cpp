// Events with timed waits on a clock of the caller's choice.
#include "device/event.h"

namespace varo::device {

void Event::UseClock(WaitClock& clock) {
  clock_ = &clock;
  mutex_ = clock.SharedMutex() ? clock.SharedMutex() : &own_mutex_;
  condition_ = clock.SharedCondition() ? clock.SharedCondition() : &own_condition_;
}

void Event::Set() {
  {
    std::lock_guard lock(*mutex_);
    set_ = true;
    if (!manual_) clock_->NoteWakeUp(this, true);
  }
  // A shared condition carries the waiters of other events too: all of them
  // look, the rest go back to sleep.
  if (manual_ || condition_ != &own_condition_) {
    condition_->notify_all();
  } else {
    condition_->notify_one();
  }
}

void Event::Reset() {
  std::lock_guard lock(*mutex_);
  set_ = false;
  if (!manual_) clock_->NoteWakeUp(this, false);
}

void Event::TakeWakeUps() {
  std::lock_guard lock(*mutex_);
  clock_->NoteTaker(this);
}

bool Event::IsSet() const {
  std::lock_guard lock(*mutex_);
  return set_;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(*mutex_);
  if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
  if (!manual_) clock_->NoteTaker(this);
  if (!clock_->WaitFor(lock, *condition_, timeout, [this] { return set_; })) return false;
  if (!manual_) {
    set_ = false;
    clock_->NoteWakeUp(this, false);
  }
  return true;
}

}  // namespace varo::device
