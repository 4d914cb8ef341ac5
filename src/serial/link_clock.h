#pragma once
// The time a link's users count in. The real clock is the steady clock; a test
// link brings a virtual one, so time budgets can be checked exactly and at once.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace varo::serial {

class LinkClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~LinkClock() = default;
  virtual TimePoint Now() const = 0;
  // A pause nothing needs to cut short (a device restarting after its reset).
  virtual void Pause(std::chrono::milliseconds span) = 0;

  // Blocks on `condition` (with `lock` held) until `ready` holds or `timeout`
  // has passed on this clock; returns `ready()`. The threads of the link's user
  // (a register terminal's worker, its caller) wait this way.
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                       std::chrono::milliseconds timeout, const std::function<bool()>& ready) = 0;

  // A clock that moves by itself returns null from both. One that is moved by
  // a call returns the mutex and condition every wait on it must use, so that
  // moving the clock wakes them without a lost wake-up.
  virtual std::mutex* SharedMutex() { return nullptr; }
  virtual std::condition_variable* SharedCondition() { return nullptr; }
  // Whether `event` holds a wake-up no thread has taken yet, and which thread
  // takes its wake-ups (the calling one). Called holding SharedMutex(), so a
  // clock moved by calls can hold still while a wake-up is on its way to a
  // thread that is not waiting yet.
  virtual void NoteWakeUp(const void* /*event*/, bool /*pending*/) {}
  virtual void NoteTaker(const void* /*event*/) {}
};

// The steady clock and real pauses.
LinkClock& SteadyLinkClock();

}  // namespace varo::serial
