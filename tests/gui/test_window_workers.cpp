// The window's worker threads: one run of a kind at a time, its end (and its
// error) back on the window's thread, and no exception out of a thread.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "gui/window_workers.h"

namespace varo::gui {
namespace {

TEST(WindowWorkers, ARunEndsOnTheWindowsThreadWithWhatItRaised) {
  struct Case {
    const char* name;
    std::function<void()> work;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"ends well", [] {}, std::nullopt},
      {"a standard exception", [] { throw std::runtime_error("port gone"); }, "port gone"},
      {"anything else thrown", [] { throw 42; }, "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowWorkers workers;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool finished = false;
    std::optional<std::string> error;
    const auto windowThread = std::this_thread::get_id();
    std::thread::id finishedOn;
    ASSERT_TRUE(workers.Start(
        WindowWork::kUpdate,
        [&c, released] {
          released.wait();
          c.work();
        },
        [&](const std::optional<std::string>& e) {
          finished = true;
          error = e;
          finishedOn = std::this_thread::get_id();
        }));
    EXPECT_TRUE(workers.Running(WindowWork::kUpdate));
    EXPECT_FALSE(workers.Running(WindowWork::kDetection));
    // One of a kind at a time; another kind may start beside it.
    EXPECT_FALSE(workers.Start(WindowWork::kUpdate, [] {}, {}));
    bool otherFinished = false;
    EXPECT_TRUE(workers.Start(WindowWork::kDetection, [] {}, [&](const auto&) { otherFinished = true; }));
    release.set_value();
    workers.Wait(WindowWork::kUpdate);
    EXPECT_TRUE(finished);
    EXPECT_EQ(finishedOn, windowThread);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(workers.Running(WindowWork::kUpdate));
    workers.Wait(WindowWork::kDetection);
    EXPECT_TRUE(otherFinished);
    // Once over, a run of that kind starts again, and a wait with none on returns at once.
    workers.Wait(WindowWork::kUpdate);
    EXPECT_TRUE(workers.Start(WindowWork::kUpdate, [] {}, {}));
    workers.Wait(WindowWork::kUpdate);
  }
}

}  // namespace
}  // namespace varo::gui
