// Probes of many ports at once, a bounded number side by side, taken in port order.
#include "app/parallel_detection.h"

#include <algorithm>
#include <chrono>

namespace varo {

namespace {

// How often the caller's thread lets the window handle input while it waits.
constexpr std::chrono::milliseconds kUiTick{100};

}  // namespace

ParallelProbes::ParallelProbes(std::size_t count, std::size_t limit, std::function<void(std::size_t)> probe,
                               std::function<bool(std::size_t)> may_start)
    : probe_(std::move(probe)), may_start_(std::move(may_start)), stages_(count, Stage::kPending) {
  const std::size_t threads = std::min(count, std::max<std::size_t>(limit, 1));
  try {
    for (std::size_t t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    // Fewer workers than asked for still take every port; none at all is an error.
    if (workers_.empty()) throw;
  }
}

ParallelProbes::~ParallelProbes() {
  StopStarting();
  for (auto& w : workers_) w.join();
}

void ParallelProbes::StopStarting() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void ParallelProbes::Work() {
  for (;;) {
    std::size_t i = 0;
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= stages_.size()) return;
      i = next_++;
      start = !stopped_;
    }
    start = start && may_start_(i);
    if (start) probe_(i);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stages_[i] = start ? Stage::kDone : Stage::kRefused;
    }
    changed_.notify_all();
  }
}

bool ParallelProbes::WaitFor(std::size_t i, const std::function<void()>& tick) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (stages_[i] == Stage::kPending) {
    if (changed_.wait_for(lock, kUiTick, [&] { return stages_[i] != Stage::kPending; })) break;
    lock.unlock();
    if (tick) tick();
    lock.lock();
  }
  return stages_[i] == Stage::kDone;
}

}  // namespace varo
