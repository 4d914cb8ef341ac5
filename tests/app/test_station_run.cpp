// The station's slots as jobs of the port-run engine: a slot whose loop raises
// ends as FAIL with the reason and counts in the shift's totals, while the
// other slot goes on and Stop still ends every slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "station/station_run.h"

namespace varo {
namespace {

using namespace std::chrono_literals;

// An empty port, or one whose adapter fails the first look at it.
class Work : public SlotWork {
 public:
  explicit Work(bool breaks) : breaks_(breaks) {}
  std::optional<std::string> Plugging(const std::string&) override {
    if (breaks_) throw std::runtime_error("adapter gone");
    return std::nullopt;
  }
  SlotProbe Probe(const std::string&) override { return {}; }
  SlotProbe StillThere(const std::string&) override { return {}; }
  SlotStepResult Update(const std::string&, const std::function<void(double)>&) override { return {}; }
  void Cancel() override {}
  bool Numbers() const override { return false; }
  std::string NumberingProblem() override { return {}; }
  SlotStepResult Number(const std::string&, const SlotProbe&, const std::function<void(bool)>&) override { return {}; }
  void Record(const SlotStatus&, std::chrono::system_clock::time_point) override {}

 private:
  const bool breaks_;
};

TEST(StationRun, ASlotWhoseLoopRaisesEndsAsFailAndTheOthersGoOn) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SlotStatus> changes;
  StationRun run([](const SlotPort& slot) { return std::make_unique<Work>(slot.name == "B"); }, SlotTiming{10ms, 3});
  run.SetEventHook([&](const SlotStatus& s, bool changed) {
    if (!changed) return;
    std::lock_guard<std::mutex> lock(m);
    changes.push_back(s);
    cv.notify_all();
  });
  run.AddSlot({"A", "ttyA"});
  run.AddSlot({"B", "ttyB"});
  run.Start();
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] {
      for (const auto& s : changes) {
        if (s.slot == "B" && s.state == SlotState::kFail) return true;
      }
      return false;
    }));
  }
  run.Stop();
  EXPECT_EQ(run.Totals(), (StationTotals{0, 1}));
  std::lock_guard<std::mutex> lock(m);
  const auto failed = std::find_if(changes.begin(), changes.end(),
                                   [](const SlotStatus& s) { return s.slot == "B" && s.state == SlotState::kFail; });
  ASSERT_NE(failed, changes.end());
  EXPECT_EQ(failed->port, "ttyB");
  EXPECT_EQ(failed->error, "the slot stopped: adapter gone");
  // Slot A never failed.
  for (const auto& s : changes) {
    if (s.slot == "A") {
      EXPECT_NE(s.state, SlotState::kFail);
    }
  }
}

}  // namespace
}  // namespace varo
