// The register terminal's time limits on a virtual clock: the reply wait of
// one exchange and the budget of a synchronous request, to the millisecond,
// and replies that come late or for another register.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "scripted_terminal.h"

namespace varo::test {
namespace {

using namespace device;
using namespace std::chrono_literals;

Payload ValueFrame(std::uint8_t address, std::uint8_t value) { return {0x07, address, drtUByte, value}; }

class Timing : public ::testing::Test {
 protected:
  void SetUp() override {
    t = MakeScripted(WideTable(), true, false, &clock);
    t->AnswerWith(&model);
  }
  void TearDown() override {
    // Whatever a case left hanging ends now, so the destruction's own wait
    // for the worker is not left on a clock nobody moves.
    t->Release();
    clock.Elapse(1h);
  }

  // Sends a read of `address` the model leaves unanswered and returns once
  // the worker waits for its reply.
  void StartSilentRead(std::uint8_t address) {
    model.silentOn.push_back(address);
    const std::size_t sent = t->SentCount();
    t->ReadRegister(address, true);
    ASSERT_TRUE(t->WaitSent(sent + 1));
    // The worker has left its idle wait for the exchange; the one wait on the
    // clock is now the exchange's.
    ASSERT_TRUE(clock.AwaitWaits(0, 1));
  }

  // Moves the clock and returns once the worker has finished the cycle and
  // gone back to its idle wait.
  void ElapseToTheNextIdleWait(std::chrono::milliseconds d) {
    const auto started = clock.WaitsStarted();
    clock.Elapse(d);
    ASSERT_TRUE(clock.AwaitWaits(started + 1, 1));
  }

  // Waits in real time, the clock standing still, until the worker has ended
  // its cycle (at most 5 s).
  bool CycleDone() {
    auto done = std::async(std::launch::async, [this] {
      return t->RegisterHandler()->WaitOperations(3'600'000) == TWaitResult::wrSignaled;
    });
    if (done.wait_for(5s) == std::future_status::ready) return done.get();
    clock.Elapse(2h);  // releases the helper thread
    return false;
  }

  VirtualWaitClock clock;
  DeviceModel model = AnsweringModel();
  ScriptedPtr t;
};

TEST_F(Timing, AnUnansweredExchangeEndsExactlyAtTheReplyTimeOut) {
  StartSilentRead(6);
  clock.Elapse(499ms);
  EXPECT_EQ(t->OpType(), opReadRegisterValue);
  EXPECT_EQ(t->OpResult(), orWaiting);
  ElapseToTheNextIdleWait(1ms);
  EXPECT_EQ(t->OpType(), opReceiveData);
  EXPECT_EQ(t->OpResult(), orTimeOut);
  EXPECT_EQ(t->OpErrorCode(), ecError);
  EXPECT_EQ(t->RegisterHandler()->GetRWErrors(), TRegistersAdresSet().set(6));
}

TEST_F(Timing, SynchronousRequestsWaitTheirBudgetAndNotOneMillisecondLonger) {
  struct Case {
    const char* what;
    std::function<bool(ScriptedTerminal&)> call;
    std::chrono::milliseconds budget;
  };
  const Case cases[] = {
      // Two reply waits and one idle period: 2 x 500 + 100.
      {"WaitOperationsDone()", [](ScriptedTerminal& s) { return s.WaitOperationsDone(); }, 1100ms},
      {"synchronous read", [](ScriptedTerminal& s) { return s.ReadRegister(3, false); }, 1100ms},
      {"synchronous write", [](ScriptedTerminal& s) { return s.WriteRegister(3, false, 0); }, 1100ms},
      // (500 + 100) per register.
      {"WaitOperationsDoneC(3)", [](ScriptedTerminal& s) { return s.WaitOperationsDoneC(3); }, 1800ms},
      {"explicit limit", [](ScriptedTerminal& s) { return s.WaitOperationsDone(250); }, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The worker is held in the middle of a send, so the cycle cannot end
    // and the only wait on the clock is the caller's.
    t->HoldNextSend();
    t->ReadRegister(40, true);
    ASSERT_TRUE(t->WaitHolding());
    const auto waitsBefore = clock.WaitsStarted();
    auto result = std::async(std::launch::async, [&] { return c.call(*t); });
    ASSERT_TRUE(clock.AwaitWaits(waitsBefore + 1, 1));
    clock.Elapse(c.budget - 1ms);
    // Nothing but the clock can end the wait, and it is short of the budget.
    EXPECT_NE(result.wait_for(0s), std::future_status::ready);
    clock.Elapse(1ms);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    t->Release();
    ASSERT_TRUE(CycleDone());
    t->RegisterHandler()->GetRWErrors();
  }
}

TEST_F(Timing, RepliesThatDoNotBelongToTheExchange) {
  struct Case {
    const char* what;
    std::uint8_t awaited;
    Payload stray;           // arrives while the read of `awaited` waits
    std::uint8_t strayAddress;
    std::uint8_t timedOutBefore;  // a read of this register timed out first (0: none)
  };
  const Case cases[] = {
      {"a reply for another register", 4, ValueFrame(5, 55), 5, 0},
      {"a late reply to the exchange that already timed out", 4, ValueFrame(6, 66), 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.timedOutBefore != 0) {
      StartSilentRead(c.timedOutBefore);
      ElapseToTheNextIdleWait(500ms);
      ASSERT_EQ(t->OpResult(), orTimeOut);
    }
    StartSilentRead(c.awaited);
    t->Push(c.stray);
    ASSERT_TRUE(t->WaitIdle());
    // The value is kept, but the exchange goes on waiting for its own reply.
    EXPECT_EQ(t->Registers(c.strayAddress), TRegisterValue(c.stray[3]));
    EXPECT_EQ(t->OpType(), opReadRegisterValue);
    EXPECT_EQ(t->OpResult(), orWaiting);
    EXPECT_EQ(t->RegistersToRead(), TRegistersAdresSet().set(c.awaited));
    // Its own reply ends it as done.
    t->Push(ValueFrame(c.awaited, 44));
    ASSERT_TRUE(CycleDone());
    EXPECT_EQ(t->OpResult(), orRegistersRWdone);
    EXPECT_EQ(t->Registers(c.awaited), TRegisterValue(std::uint8_t{44}));
    t->RegisterHandler()->GetRWErrors();
  }
}

}  // namespace
}  // namespace varo::test
