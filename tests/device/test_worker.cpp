// The queue worker: order of exchanges, failures, synchronous requests, the
// periodic start write and the terminal's life cycle.
#include <gtest/gtest.h>

#include <future>

#include "scripted_terminal.h"

namespace varo::test {
namespace {

using namespace device;

// Builds an address set from a list, for instance {3, 5} sets bits 3 and 5.
TRegistersAdresSet Set(std::initializer_list<int> adrs) {
  TRegistersAdresSet s;
  for (int a : adrs) s.set(a);
  return s;
}

// "w3" for a write of register 3, "r1" for a read of register 1.
std::vector<std::string> Exchanges(const std::vector<Payload>& sent) {
  std::vector<std::string> out;
  for (const auto& p : sent) {
    // Opcodes 0x07 and 0x12 count as writes and any other as a read, with the address in the
    // second byte, so {0x07, 3, ...} becomes "w3".
    const bool write = p[0] == 0x07 || p[0] == 0x12;
    out.push_back((write ? "w" : "r") + std::to_string(p[1]));
  }
  return out;
}

// Each test gets a wide-table terminal whose exchanges are answered by a model that replies to
// every register unless told otherwise.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    t = MakeScripted(WideTable());
    t->AnswerWith(&model);
  }
  // Keeps the worker busy in an exchange of register 40 while the test
  // queues more work.
  void Busy() {
    // The worker stops inside the send of r40, so requests made meanwhile pile up in the queues
    // and the order the worker picks among them can be seen.
    t->HoldNextSend();
    t->ReadRegister(40, true);
    ASSERT_TRUE(t->WaitHolding());
  }
  DeviceModel model = AnsweringModel();
  ScriptedPtr t;
};

TEST_F(Worker, HighPriorityWritesThenWritesThenReads) {
  Busy();
  // A third argument of 1 marks a write as high priority. Here only register 3 is, so it goes
  // first; the plain writes follow by ascending address, 4 before 5, though 5 was queued first;
  // reads come last.
  t->WriteRegister(5, true, 0);
  t->WriteRegister(3, true, 1);
  t->ReadRegister(1, true);
  t->WriteRegister(4, true, 0);
  t->Release();
  ASSERT_TRUE(t->WaitOperationsDoneC(6));
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"r40", "w3", "w4", "w5", "r1"}));
}

TEST_F(Worker, FailedWriteIsNotRetriedAndTheRestWaitsForTheNextCycle) {
  // Status 18 makes the model refuse writes to register 3.
  model.writeStatus[3] = 18;
  Busy();
  t->WriteRegister(3, true, 0);
  t->WriteRegister(5, true, 0);
  t->ReadRegister(7, true);
  t->Release();
  // The cycle with the failure reports it and still reads 7; the next cycle
  // (after the idle wait or at the next request) writes 5 before any read.
  EXPECT_FALSE(t->WaitOperationsDone());
  // The synchronous read starts the next cycle, which sends the deferred w5 before r8.
  EXPECT_TRUE(t->ReadRegister(8, false));
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"r40", "w3", "r7", "w5", "r8"}));
  // GetRWErrors hands the collected errors over and empties them, so the second call finds
  // nothing.
  EXPECT_EQ(t->RegisterHandler()->GetRWErrors(), Set({3}));
  EXPECT_EQ(t->RegisterHandler()->GetRWErrors(), Set({}));
}

TEST_F(Worker, SuccessClearsAnEarlierFailureOfTheSameRegister) {
  model.writeStatus[3] = 18;
  EXPECT_FALSE(t->WriteRegister(3, false, 0));
  model.writeStatus.clear();
  EXPECT_TRUE(t->WriteRegister(3, false, 0));
  EXPECT_EQ(t->RegisterHandler()->GetRWErrors(), Set({}));
}

TEST_F(Worker, ReadOfAnAddressWithoutARow) {
  // Address 200 has no row in the table, so the read fails before anything is sent, and the error
  // is still recorded under 200.
  EXPECT_FALSE(t->ReadRegister(200, false));
  EXPECT_EQ(t->OpResult(), orDataError);
  EXPECT_EQ(t->OpErrorCode(), ecInvalidRegAdress);
  EXPECT_EQ(t->SentCount(), 0u);
  EXPECT_EQ(t->RegisterHandler()->GetRWErrors(), Set({200}));
}

// A synchronous write queued while the worker is held must return only after its own exchange, not
// when the busy cycle of r40 ends.
TEST(WorkerOnVirtualClock, SynchronousWriteQueuedDuringABusyCycleWaitsForItsOwnExchange) {
  VirtualWaitClock clock;
  DeviceModel model = AnsweringModel();
  auto t = MakeScripted(WideTable(), true, false, &clock);
  t->AnswerWith(&model);
  // The value to send is set locally first; WriteRegister sends what is stored for the address.
  t->SetRegisters(5, TRegisterValue(std::uint8_t{5}));
  t->HoldNextSend();
  t->ReadRegister(40, true);
  ASSERT_TRUE(t->WaitHolding());
  // The worker is held inside the send, so the next wait on the clock is
  // the caller's, which starts once its write is queued.
  const auto waitsBefore = clock.WaitsStarted();
  // The async thread writes this and the test thread reads it, hence atomic.
  std::atomic<std::size_t> sentAtReturn{0};
  auto result = std::async(std::launch::async, [&] {
    const bool ok = t->WriteRegister(5, false, 0);
    sentAtReturn.store(t->SentCount());
    return ok;
  });
  ASSERT_TRUE(clock.AwaitWaits(waitsBefore + 1, 1));
  // The write is confirmed to be queued before the worker is let go, so it cannot join the cycle
  // already under way.
  ASSERT_TRUE(t->RegisterHandler()->QueuedWrites().test(5));
  t->Release();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"r40", "w5"}));
  // Two sends when the call returns means w5 had been sent, not just r40.
  EXPECT_EQ(sentAtReturn.load(), 2u);
  EXPECT_EQ(model.values[5], (std::pair<std::uint8_t, TBytes>{drtUByte, {5}}));
}

TEST_F(Worker, IdleWaitSucceeds) {
  // With nothing queued, both the default and the explicit 1000 ms wait succeed.
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_TRUE(t->WaitOperationsDone(1000));
}

TEST_F(Worker, WaitOperationsDoneConsumesTheErrorOnce) {
  model.silentOn = {6};
  EXPECT_FALSE(t->ReadRegister(6, false));
  // The failed read already reported its timeout, so the next wait, with nothing queued, succeeds.
  EXPECT_TRUE(t->WaitOperationsDone());
}

TEST_F(Worker, ClearWriteRegistersLeavesReadsAlone) {
  Busy();
  t->WriteRegister(3, true, 1);
  t->WriteRegister(5, true, 0);
  t->ReadRegister(7, true);
  // With no argument both write queues are emptied; the read of 7 survives and is the only thing
  // sent after r40.
  t->RegisterHandler()->ClearWriteRegisters();
  EXPECT_EQ(t->RegisterHandler()->QueuedWrites(), Set({}));
  EXPECT_EQ(t->RegisterHandler()->QueuedHighPriorityWrites(), Set({}));
  EXPECT_EQ(t->RegisterHandler()->QueuedReads(), Set({7}));
  t->Release();
  ASSERT_TRUE(t->WaitOperationsDoneC(3));
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"r40", "r7"}));
}

TEST_F(Worker, ClearingPartsOfTheQueues) {
  Busy();
  t->WriteRegisters(Set({3, 4, 5}), true, 1);
  t->ReadRegisters(Set({6, 7}), true);
  // With a set, only those addresses are dropped, from both the plain and the high-priority write
  // queue; the read queue with no argument is cleared whole.
  t->RegisterHandler()->ClearWriteRegisters(Set({4}));
  t->RegisterHandler()->ClearReadRegisters(Set({6}));
  EXPECT_EQ(t->RegisterHandler()->QueuedWrites(), Set({3, 5}));
  EXPECT_EQ(t->RegisterHandler()->QueuedHighPriorityWrites(), Set({3, 5}));
  t->RegisterHandler()->ClearReadRegisters();
  EXPECT_EQ(t->RegisterHandler()->QueuedReads(), Set({}));
  t->Release();
  ASSERT_TRUE(t->WaitOperationsDoneC(3));
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"r40", "w3", "w5"}));
}

TEST_F(Worker, ListFormsQueueEveryAddress) {
  // The list forms queue every address and send them in ascending order whatever the order given.
  EXPECT_TRUE(t->ReadRegistersSQ({9, 8}, false));
  EXPECT_TRUE(t->WriteRegistersSQ({11, 10}, false, 0));
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"r8", "r9", "w10", "w11"}));
}

class ProtectedTerminal : public ScriptedTerminal {
 public:
  using ScriptedTerminal::ScriptedTerminal;
  // Marks an address in the terminal's read-only write set, whose name is used as it stands.
  void Protect(std::uint8_t a) { WriteRegisrerAdrRO.set(a); }
};

TEST(WorkerProtected, WritesOfProtectedAddressesAreRefused) {
  auto t = CreateTerminal<ProtectedTerminal>(SearchTable());
  t->Protect(2);
  DeviceModel model;
  t->AnswerWith(&model);
  // A single protected write fails, and so does a set holding nothing else. A mixed synchronous
  // set still succeeds and sends only w1.
  EXPECT_FALSE(t->WriteRegister(2, true, 0));
  EXPECT_FALSE(t->WriteRegisters(Set({2}), true, 0));
  EXPECT_TRUE(t->WriteRegisters(Set({1, 2}), false, 0));
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"w1"}));
}

TEST(WorkerPeriodic, StartRegisterIsWrittenOncePerPeriod) {
  auto t = MakeScripted();
  DeviceModel model;
  t->AnswerWith(&model);
  // The clock moves only by SetClock, starting at 0.
  t->UseManualClock(0);
  t->SetRegisters(1, TRegisterValue(std::uint8_t{1}));
  t->AutoWriteStartStop.store(true);
  auto writesOf1 = [&] {
    int n = 0;
    for (const auto& p : t->Sent()) n += p[0] == 0x07 && p[1] == 1;
    return n;
  };
  struct Step {
    std::uint32_t clock;
    int writes;  // total writes of register 1 after a few ticks at that time
  };
  // One write per whole period: 1000 and 2000 each add one. The jump to 5000 adds only one more,
  // for a total of 3, because missed periods are not made up.
  const Step steps[] = {{500, 0}, {999, 0}, {1000, 1}, {1500, 1}, {1999, 1}, {2000, 2}, {5000, 3}};
  for (const auto& s : steps) {
    t->SetClock(s.clock);
    // Enough ticks for a tick to queue the write and a cycle to run it.
    ASSERT_TRUE(t->WaitTicks(t->Ticks() + 4));
    EXPECT_TRUE(t->WaitOperationsDone());
    EXPECT_EQ(writesOf1(), s.writes) << s.clock;
  }
  EXPECT_EQ(t->Sent().back(), (Payload{0x07, 0x01, drtUByte, 0x01}));
}

TEST(WorkerPeriodic, NegativePeriodWritesAfterEveryTick) {
  auto t = MakeScripted();
  DeviceModel model;
  t->AnswerWith(&model);
  t->UseManualClock(0);
  // A negative period queues the start write after every tick, so six ticks give at least three
  // writes, all to register 1.
  t->AutoWriteStartPeriod.store(-1);
  t->AutoWriteStartStop.store(true);
  ASSERT_TRUE(t->WaitTicks(t->Ticks() + 6));
  t->AutoWriteStartStop.store(false);
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_GE(t->SentCount(), 3u);
  for (const auto& p : t->Sent()) EXPECT_EQ(p[1], 1);
}

TEST(WorkerPeriodic, NothingWhenSwitchedOff) {
  auto t = MakeScripted();
  t->UseManualClock(0);
  // Without AutoWriteStartStop, even a clock far past any period sends nothing.
  t->SetClock(100000);
  ASSERT_TRUE(t->WaitTicks(t->Ticks() + 3));
  EXPECT_EQ(t->SentCount(), 0u);
}

TEST(Lifecycle, DestroyingATerminalWhoseLinkNeverOpenedReturns) {
  // The ten-second bound turns a hang in the destructor into a failure instead of a stuck test
  // run.
  auto done = std::async(std::launch::async, [] {
    auto t = MakeScripted(SearchTable(), /*linkUp=*/false, /*finalizeOnDestroy=*/true);
    EXPECT_FALSE(t->TerminalInitialized());
    t.reset();
    return true;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

TEST(Lifecycle, DestructionFinalisesTheDeviceUnlessSearching) {
  for (bool finalize : {true, false}) {
    DeviceModel model;
    {
      auto t = MakeScripted(SearchTable(), true, finalize);
      t->AnswerWith(&model);
      // SetRegisters only stores the value, so with finalize false the model never sees register
      // 1. With finalize true, destruction writes 0 to it.
      t->SetRegisters(1, TRegisterValue(std::uint8_t{1}));
    }
    if (finalize) {
      EXPECT_EQ(model.values[1], (std::pair<std::uint8_t, TBytes>{drtUByte, {0}}));
    } else {
      EXPECT_EQ(model.values.count(1), 0u);
    }
  }
}

class FailingLink : public ScriptedTerminal {
 public:
  using ScriptedTerminal::ScriptedTerminal;

 protected:
  // Throwing here makes construction fail after part of the object has been built.
  void OpenLink() override { throw std::runtime_error("no link"); }
};

TEST(Lifecycle, FailedConstructionTearsDownThePartlyBuiltObject) {
  // The exception must reach the caller unchanged, and the bound catches a teardown that never
  // returns.
  auto attempt = std::async(std::launch::async, [] {
    try {
      auto t = CreateTerminal<FailingLink>(SearchTable());
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string();
  });
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(attempt.get(), "no link");
}

TEST(Lifecycle, StartStopScanQueuesAHighPriorityWrite) {
  auto t = MakeScripted(WideTable());
  DeviceModel model = AnsweringModel();
  t->AnswerWith(&model);
  t->HoldNextSend();
  t->ReadRegister(40, true);
  ASSERT_TRUE(t->WaitHolding());
  // The earlier plain w0 is sent after the high-priority w1 that StartStopScan queues.
  t->WriteRegister(0, true, 0);
  EXPECT_TRUE(t->StartStopScan(true));
  EXPECT_EQ(t->RegisterHandler()->QueuedHighPriorityWrites(), Set({1}));
  t->Release();
  ASSERT_TRUE(t->WaitOperationsDoneC(3));
  EXPECT_EQ(Exchanges(t->Sent()), (std::vector<std::string>{"r40", "w1", "w0"}));
  EXPECT_EQ(model.values[1], (std::pair<std::uint8_t, TBytes>{drtUByte, {1}}));
  t->InitializeDevice();
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_TRUE(t->StartStopScan(false));
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_EQ(model.values[1], (std::pair<std::uint8_t, TBytes>{drtUByte, {0}}));
}

TEST(Lifecycle, TRegWritesThrough) {
  auto t = MakeScripted();
  DeviceModel model;
  t->AnswerWith(&model);
  // 513 is 0x0201, stored by the model as a two-byte unsigned value with the low byte first,
  // {0x01, 0x02}.
  t->SetTReg(2, TRegisterValue(std::uint16_t{513}));
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_EQ(t->TReg(2), TRegisterValue(std::uint16_t{513}));
  EXPECT_EQ(model.values[2], (std::pair<std::uint8_t, TBytes>{drtUInt2, {0x01, 0x02}}));
}

}  // namespace
}  // namespace varo::test
