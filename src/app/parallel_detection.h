#pragma once
// Probes of many ports at once for a detection run: at most a fixed number
// run side by side, each on a thread of its own, and the caller takes their
// outcomes in port order, so that applying them gives the very messages and
// annotations of a one-by-one run.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varo {

// Ports probed side by side at most.
inline constexpr std::size_t kMaxParallelProbes = 16;

class ParallelProbes {
 public:
  // probe(i) runs on a worker thread for every i in [0, count), lowest first;
  // before each start may_start(i) is asked (from a worker thread), and a port
  // it refuses is never probed. Both must be safe to call from several
  // threads at once. Workers start at once.
  ParallelProbes(std::size_t count, std::size_t limit, std::function<void(std::size_t)> probe,
                 std::function<bool(std::size_t)> may_start);
  // Waits for the probes that were started; starts no more.
  ~ParallelProbes();
  ParallelProbes(const ParallelProbes&) = delete;
  ParallelProbes& operator=(const ParallelProbes&) = delete;

  // Caller's thread: waits until probe i ended (true) or was refused (false),
  // calling tick now and then meanwhile. What probe(i) wrote is visible after.
  bool WaitFor(std::size_t i, const std::function<void()>& tick);
  // No probe starts after this.
  void StopStarting();

 private:
  enum class Stage { kPending, kDone, kRefused };
  void Work();

  std::function<void(std::size_t)> probe_;
  std::function<bool(std::size_t)> may_start_;
  std::mutex mutex_;  // guards next_, stopped_ and stages_
  std::condition_variable changed_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::vector<Stage> stages_;
  std::vector<std::thread> workers_;
};

}  // namespace varo
