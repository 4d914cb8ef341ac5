#pragma once
// The one engine every run over ports goes through: the update run, both
// passes of detection and the station's slots. A run over N ports takes a
// concurrency: 1 runs them one by one on the caller's thread, in the given
// order; more runs that many at once on worker threads, while the caller's
// thread takes each port's end in port order and carries out what workers
// post to it. Nothing a port's work raises leaves the engine: it becomes that
// port's failed end. A cancel of the engine's token keeps every port that has
// not started from starting.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/session_facts.h"

namespace varo {

// Ports run side by side at most.
inline constexpr std::size_t kMaxPortsAtOnce = 16;

// How a port's work ended, as the caller's thread learns it.
enum class PortRunEnd {
  kDone,        // its work returned
  kNotStarted,  // a cancel came before it began: its work never ran
  kFailed,      // its work raised: the text says what
};

class PortRunEngine {
 public:
  // Has `call` run on the caller's thread: at once with concurrency 1, else
  // as soon as that thread looks, in the order posted.
  using Post = std::function<void(std::function<void()> call)>;

  struct Steps {
    // Caller's thread, port order, before port i starts (concurrency 1) or
    // before the caller waits for it; false stops the run. May be empty.
    std::function<bool(std::size_t port)> before;
    // The port's work: the caller's thread (1) or a worker's (more).
    std::function<void(std::size_t port, const Post& post)> work;
    // Caller's thread, port order, after port i ended; false stops the run.
    // With concurrency 1 the next port starts only after it returned.
    std::function<bool(std::size_t port, PortRunEnd end, const std::string& failure)> finish;
    // Caller's thread, now and then while it waits for a worker. May be empty.
    std::function<void()> tick;
  };

  // concurrency 0 counts as 1; the token may be cancelled from any thread.
  explicit PortRunEngine(std::size_t concurrency, bootloader::CancelHandle cancel = bootloader::NewCancelToken());
  // Cancels, then waits for every worker and long-running job.
  ~PortRunEngine();
  PortRunEngine(const PortRunEngine&) = delete;
  PortRunEngine& operator=(const PortRunEngine&) = delete;

  std::size_t Concurrency() const { return concurrency_; }
  const bootloader::CancelHandle& Token() const { return cancel_; }
  void Cancel() { cancel_->Cancel(); }

  // Runs `count` ports and returns once each has ended or the run stopped (a
  // step said so, or a step of the caller's own raised: then every worker is
  // waited for and the exception goes on to the caller). A stopped run starts
  // no further port and calls no further step but the posts of running ones.
  void Run(std::size_t count, const Steps& steps);

  // A job that runs until it returns, on a thread of its own (a station's
  // slot, its watcher). What it raises ends it: `failed` hears the text on its
  // thread. The destructor, or JoinJobs, waits for it.
  void Launch(std::function<void()> job, std::function<void(const std::string& failure)> failed);
  // Waits for every launched job (they must have been told to end).
  void JoinJobs();

 private:
  enum class Stage { kWaiting, kDone, kNotStarted, kFailed };
  struct Pending;

  void RunOneByOne(std::size_t count, const Steps& steps);
  void RunAtOnce(std::size_t count, const Steps& steps);
  void Work(Pending& run, const Steps& steps);

  const std::size_t concurrency_;
  const bootloader::CancelHandle cancel_;
  std::mutex jobs_mutex_;  // guards jobs_
  std::vector<std::thread> jobs_;
};

// Runs `work` and turns whatever it raises into the failure's text ("" when
// it returned).
std::string FailureOf(const std::function<void()>& work);

}  // namespace varo
