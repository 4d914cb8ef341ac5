// One engine for runs over ports: one by one on the caller's thread, or a bounded number at once.
#include "app/port_run_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

namespace varo {

namespace {

// How often the caller's thread lets the window handle input while it waits.
constexpr std::chrono::milliseconds kUiTick{100};

}  // namespace

std::string FailureOf(const std::function<void()>& work) {
  try {
    work();
    return {};
  } catch (const std::exception& e) {
    return e.what()[0] != '\0' ? e.what() : "unknown error";
  } catch (...) {
    return "unknown error";
  }
}

// One run at once: its ports' stages and the calls posted to the caller.
struct PortRunEngine::Pending {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::vector<Stage> stages;
  std::vector<std::string> failures;
  std::deque<std::function<void()>> posted;
  std::size_t next = 0;
  bool stopped = false;
};

PortRunEngine::PortRunEngine(std::size_t concurrency, bootloader::CancelHandle cancel)
    : concurrency_(std::max<std::size_t>(concurrency, 1)),
      cancel_(cancel ? std::move(cancel) : bootloader::NewCancelToken()) {}

PortRunEngine::~PortRunEngine() {
  cancel_->Cancel();
  JoinJobs();
}

void PortRunEngine::Run(std::size_t count, const Steps& steps) {
  if (concurrency_ == 1 || count <= 1) return RunOneByOne(count, steps);
  RunAtOnce(count, steps);
}

void PortRunEngine::RunOneByOne(std::size_t count, const Steps& steps) {
  const Post post = [](std::function<void()> call) { call(); };
  for (std::size_t i = 0; i < count; ++i) {
    if (steps.before && !steps.before(i)) return;
    if (cancel_->Cancelled()) {
      if (!steps.finish(i, PortRunEnd::kNotStarted, {})) return;
      continue;
    }
    const std::string failure = FailureOf([&] { steps.work(i, post); });
    if (!steps.finish(i, failure.empty() ? PortRunEnd::kDone : PortRunEnd::kFailed, failure)) return;
  }
}

void PortRunEngine::Work(Pending& run, const Steps& steps) {
  const Post post = [&run](std::function<void()> call) {
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      run.posted.push_back(std::move(call));
    }
    run.changed.notify_all();
  };
  for (;;) {
    std::size_t i = 0;
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      if (run.next >= run.stages.size()) return;
      i = run.next++;
      start = !run.stopped;
    }
    // Read after the port was taken: a cancel before this keeps it untouched.
    start = start && !cancel_->Cancelled();
    const std::string failure = start ? FailureOf([&] { steps.work(i, post); }) : std::string();
    {
      std::lock_guard<std::mutex> lock(run.mutex);
      run.stages[i] = !start ? Stage::kNotStarted : failure.empty() ? Stage::kDone : Stage::kFailed;
      run.failures[i] = failure;
    }
    run.changed.notify_all();
  }
}

void PortRunEngine::RunAtOnce(std::size_t count, const Steps& steps) {
  Pending run;
  run.stages.assign(count, Stage::kWaiting);
  run.failures.assign(count, {});
  std::vector<std::thread> workers;
  const std::size_t threads = std::min(count, concurrency_);
  std::exception_ptr raised;
  try {
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back([this, &run, &steps] { Work(run, steps); });
  } catch (...) {
    // Fewer workers than asked for still take every port; none at all is an error.
    if (workers.empty()) throw;
  }
  // Carries out what workers posted, the lock let go around each call.
  const auto deliver = [&run](std::unique_lock<std::mutex>& lock) {
    while (!run.posted.empty()) {
      std::function<void()> call = std::move(run.posted.front());
      run.posted.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
  };
  try {
    for (std::size_t i = 0; i < count; ++i) {
      if (steps.before && !steps.before(i)) break;
      std::unique_lock<std::mutex> lock(run.mutex);
      for (;;) {
        deliver(lock);
        if (run.stages[i] != Stage::kWaiting) break;
        if (run.changed.wait_for(lock, kUiTick, [&] { return run.stages[i] != Stage::kWaiting || !run.posted.empty(); }))
          continue;
        lock.unlock();
        if (steps.tick) steps.tick();
        lock.lock();
      }
      const Stage stage = run.stages[i];
      const std::string failure = run.failures[i];
      lock.unlock();
      const PortRunEnd end = stage == Stage::kDone         ? PortRunEnd::kDone
                             : stage == Stage::kNotStarted ? PortRunEnd::kNotStarted
                                                           : PortRunEnd::kFailed;
      if (!steps.finish(i, end, failure)) break;
    }
  } catch (...) {
    raised = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.stopped = true;
  }
  // Running ports end on their own; their last posts still reach the caller.
  std::unique_lock<std::mutex> lock(run.mutex);
  const auto all_ended = [&run] {
    return std::none_of(run.stages.begin(), run.stages.end(), [](Stage s) { return s == Stage::kWaiting; });
  };
  while (!all_ended() || !run.posted.empty()) {
    if (raised) run.posted.clear();  // the caller's side has failed: nothing more is shown
    deliver(lock);
    if (all_ended()) break;
    run.changed.wait_for(lock, kUiTick, [&] { return all_ended() || !run.posted.empty(); });
  }
  lock.unlock();
  for (auto& w : workers) w.join();
  if (raised) std::rethrow_exception(raised);
}

void PortRunEngine::Launch(std::function<void()> job, std::function<void(const std::string& failure)> failed) {
  std::lock_guard<std::mutex> lock(jobs_mutex_);
  jobs_.emplace_back([job = std::move(job), failed = std::move(failed)] {
    const std::string failure = FailureOf(job);
    if (!failure.empty() && failed) (void)FailureOf([&] { failed(failure); });
  });
}

void PortRunEngine::JoinJobs() {
  // A job may launch another while the first ones are waited for.
  for (;;) {
    std::vector<std::thread> jobs;
    {
      std::lock_guard<std::mutex> lock(jobs_mutex_);
      jobs.swap(jobs_);
    }
    if (jobs.empty()) return;
    for (auto& j : jobs) j.join();
  }
}

}  // namespace varo
