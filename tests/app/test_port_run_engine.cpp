// The port-run engine on its own: the bound on ports side by side, a cancel
// that keeps later ports from starting, port order of the ends, posts on the
// caller's thread, a port's exception as its failed end, the caller's own
// exception after every worker ended, long-running jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/port_run_engine.h"

namespace varo {
namespace {

struct End {
  std::size_t port;
  PortRunEnd end;
  std::string failure;
  bool operator==(const End&) const = default;
};

TEST(PortRunEngine, BoundedAndSideBySide) {
  constexpr std::size_t kCount = 6, kLimit = 2;
  std::mutex m;
  std::condition_variable cv;
  std::size_t running = 0, most = 0;
  std::vector<int> probed(kCount, 0);
  std::vector<End> ends;
  {
    PortRunEngine engine(kLimit);
    PortRunEngine::Steps steps;
    steps.work = [&](std::size_t i, const PortRunEngine::Post&) {
      std::unique_lock<std::mutex> lock(m);
      most = std::max(most, ++running);
      cv.notify_all();
      // Once two ran side by side, none waits any more; with one worker
      // this would never end (and the test's time limit tells).
      cv.wait(lock, [&] { return most >= kLimit; });
      ++probed[i];
      --running;
    };
    steps.finish = [&](std::size_t i, PortRunEnd end, const std::string& failure) {
      ends.push_back({i, end, failure});
      return true;
    };
    engine.Run(kCount, steps);
  }
  EXPECT_EQ(most, kLimit);
  EXPECT_EQ(probed, std::vector<int>(kCount, 1));
  std::vector<End> expected;
  for (std::size_t i = 0; i < kCount; ++i) expected.push_back({i, PortRunEnd::kDone, ""});
  EXPECT_EQ(ends, expected);  // in port order, each once
}

// A cancel while port 1 runs: no later port starts, one by one as at once.
TEST(PortRunEngine, CancelKeepsLaterPortsFromStarting) {
  constexpr std::size_t kCount = 5;
  for (const std::size_t concurrency : {1u, 2u}) {
    SCOPED_TRACE(concurrency);
    PortRunEngine engine(concurrency);
    std::vector<std::atomic<int>> probed(kCount);
    std::atomic<bool> cancelled{false};
    std::vector<End> ends;
    PortRunEngine::Steps steps;
    steps.work = [&](std::size_t i, const PortRunEngine::Post&) {
      ++probed[i];
      if (i == 1) {
        engine.Cancel();
        cancelled = true;
      }
      // At once, port 0 holds its worker until the cancel, so the next port
      // is taken only after it.
      while (i == 0 && concurrency > 1 && !cancelled.load()) std::this_thread::yield();
    };
    steps.finish = [&](std::size_t i, PortRunEnd end, const std::string& failure) {
      ends.push_back({i, end, failure});
      return true;
    };
    engine.Run(kCount, steps);
    ASSERT_EQ(ends.size(), kCount);
    EXPECT_EQ(ends[0].end, PortRunEnd::kDone);
    EXPECT_EQ(ends[1].end, PortRunEnd::kDone);
    for (std::size_t i = 2; i < kCount; ++i) {
      EXPECT_EQ(ends[i].end, PortRunEnd::kNotStarted) << i;
      EXPECT_EQ(probed[i].load(), 0) << i;
    }
  }
}

// What a port raises is its failed end; the others go on. Posts run on the
// caller's thread, before that port's end.
TEST(PortRunEngine, ExceptionIsThePortsFailureAndPostsReachTheCaller) {
  for (const std::size_t concurrency : {1u, 4u}) {
    SCOPED_TRACE(concurrency);
    const std::thread::id caller = std::this_thread::get_id();
    PortRunEngine engine(concurrency);
    std::vector<std::string> seen;  // caller's thread only
    bool posts_on_caller = true;
    std::vector<End> ends;
    PortRunEngine::Steps steps;
    steps.work = [&](std::size_t i, const PortRunEngine::Post& post) {
      post([&, i] {
        posts_on_caller = posts_on_caller && std::this_thread::get_id() == caller;
        seen.push_back("line " + std::to_string(i));
      });
      if (i == 1) throw std::runtime_error("port gone");
      if (i == 2) throw 42;
    };
    steps.finish = [&](std::size_t i, PortRunEnd end, const std::string& failure) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      seen.push_back("end " + std::to_string(i));
      ends.push_back({i, end, failure});
      return true;
    };
    engine.Run(4, steps);
    EXPECT_TRUE(posts_on_caller);
    EXPECT_EQ(ends, (std::vector<End>{{0, PortRunEnd::kDone, ""},
                                      {1, PortRunEnd::kFailed, "port gone"},
                                      {2, PortRunEnd::kFailed, "unknown error"},
                                      {3, PortRunEnd::kDone, ""}}));
    for (std::size_t i = 0; i < 4; ++i) {
      const auto line = std::find(seen.begin(), seen.end(), "line " + std::to_string(i));
      const auto end = std::find(seen.begin(), seen.end(), "end " + std::to_string(i));
      EXPECT_TRUE(line < end) << i;
    }
  }
}

// A step of the caller's own that raises stops the run: no further port
// starts, the running ones are waited for, and the exception reaches the caller.
TEST(PortRunEngine, CallersExceptionStopsTheRunAfterTheWorkersEnded) {
  for (const std::size_t concurrency : {1u, 2u}) {
    SCOPED_TRACE(concurrency);
    PortRunEngine engine(concurrency);
    std::atomic<int> started{0}, ended{0};
    PortRunEngine::Steps steps;
    steps.work = [&](std::size_t, const PortRunEngine::Post&) {
      ++started;
      ++ended;
    };
    steps.finish = [&](std::size_t i, PortRunEnd, const std::string&) -> bool {
      if (i == 0) throw std::runtime_error("window gone");
      return true;
    };
    EXPECT_THROW(engine.Run(8, steps), std::runtime_error);
    // No worker is left running when the exception arrives.
    EXPECT_EQ(started.load(), ended.load());
    if (concurrency == 1) {
      EXPECT_EQ(started.load(), 1);
    }
  }
}

// A step that says stop ends the run there: no later end is heard.
TEST(PortRunEngine, AStepThatSaysStopEndsTheRun) {
  for (const std::size_t concurrency : {1u, 3u}) {
    SCOPED_TRACE(concurrency);
    PortRunEngine engine(concurrency);
    std::vector<std::size_t> before, finished;
    PortRunEngine::Steps steps;
    steps.before = [&](std::size_t i) {
      before.push_back(i);
      return i < 3;
    };
    steps.work = [](std::size_t, const PortRunEngine::Post&) {};
    steps.finish = [&](std::size_t i, PortRunEnd, const std::string&) {
      finished.push_back(i);
      return i != 1;
    };
    engine.Run(6, steps);
    EXPECT_EQ(before, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(finished, (std::vector<std::size_t>{0, 1}));
  }
}

TEST(PortRunEngine, LongRunningJobsEndAndTheirFailuresAreHeard) {
  std::mutex m;
  std::vector<std::string> failures;
  std::atomic<int> ran{0};
  {
    PortRunEngine engine(2);
    for (int i = 0; i < 3; ++i) {
      engine.Launch(
          [&, i] {
            ++ran;
            if (i == 1) throw std::runtime_error("slot B broke");
          },
          [&](const std::string& failure) {
            std::lock_guard<std::mutex> lock(m);
            failures.push_back(failure);
          });
    }
    engine.JoinJobs();
    EXPECT_EQ(ran.load(), 3);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{"slot B broke"}));
}

}  // namespace
}  // namespace varo
