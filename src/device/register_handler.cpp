// The queue worker and the terminal's request operations.
#include <chrono>

#include "device/UnitDieselTerminalV2.h"

namespace varo::device {

// The handler keeps a reference to the terminal and calls it from the worker thread, so the
// terminal must outlive it; TimeOutInterval is the idle wait in milliseconds between passes.
TVaroRegisterHandler::TVaroRegisterHandler(TDieselTerminal& aTerminal, std::uint32_t aTimeOutInterval)
    : FTerminal(aTerminal), TimeOutInterval(aTimeOutInterval) {
  // Created before the worker thread starts, so the events change clocks
  // while nobody uses them.
  WaitEvent.UseClock(aTerminal.Clock());
  OpDoneEvent.UseClock(aTerminal.Clock());
  EndedEvent.UseClock(aTerminal.Clock());
}

TVaroRegisterHandler::~TVaroRegisterHandler() { Stop(); }

// Also runs from the destructor. terminated_ is set before WaitEvent so the worker sees the flag
// as soon as it wakes; if the thread was never started, only the flags change.
void TVaroRegisterHandler::Stop() {
  terminated_.store(true);
  WaitEvent.Set();
  if (!thread_.joinable()) return;
  // An exchange under way ends with its reply or its time-out first; waiting
  // for that on the terminal's clock lets a clock that runs only while its
  // users wait run on to that time-out.
  while (!EndedEvent.Wait(std::chrono::hours(1))) {
  }
  thread_.join();
}

// Starts the worker only if no thread is attached yet; a second call does nothing.
void TVaroRegisterHandler::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] {
      // Work handed in before the first wait is for this thread too.
      WaitEvent.TakeWakeUps();
      Execute();
      EndedEvent.Set();
    });
}

// Queues are bit sets, so adding an address already queued merges with it. Bumping add_generation_
// and resetting OpDoneEvent under the lock keeps a pass already running from reporting this work
// as done.
void TVaroRegisterHandler::AddWriteRegisters(const TRegistersAdresSet& aRegAdr, std::uint8_t HiPrior) {
  {
    std::lock_guard lock(QueueChangeSection);
    WriteQueue |= aRegAdr;
    if (HiPrior != 0) WriteQueueHP |= aRegAdr;
    ++add_generation_;
    OpDoneEvent.Reset();
  }
  WaitEvent.Set();
}

void TVaroRegisterHandler::AddReadRegisters(const TRegistersAdresSet& aRegAdr) {
  {
    std::lock_guard lock(QueueChangeSection);
    ReadQueue |= aRegAdr;
    ++add_generation_;
    OpDoneEvent.Reset();
  }
  WaitEvent.Set();
}

void TVaroRegisterHandler::ClearWriteRegisters(const TRegistersAdresSet& aRegAdr) {
  std::lock_guard lock(QueueChangeSection);
  WriteQueue &= ~aRegAdr;
  WriteQueueHP &= ~aRegAdr;
}

void TVaroRegisterHandler::ClearWriteRegisters() {
  std::lock_guard lock(QueueChangeSection);
  WriteQueue.reset();
  WriteQueueHP.reset();
}

void TVaroRegisterHandler::ClearReadRegisters(const TRegistersAdresSet& aRegAdr) {
  std::lock_guard lock(QueueChangeSection);
  ReadQueue &= ~aRegAdr;
}

void TVaroRegisterHandler::ClearReadRegisters() {
  std::lock_guard lock(QueueChangeSection);
  ReadQueue.reset();
}

TWaitResult TVaroRegisterHandler::WaitOperations(std::uint32_t aTO) {
  return OpDoneEvent.WaitFor(std::chrono::milliseconds(aTO));
}

// Reads and clears the error flag, so each failure is reported to one caller only.
bool TVaroRegisterHandler::RWError() {
  std::lock_guard lock(QueueChangeSection);
  const bool e = LastError;
  LastError = false;
  return e;
}

// Hands over and clears the failed-address set; it also clears LastError, so a later RWError sees
// no failure.
TRegistersAdresSet TVaroRegisterHandler::GetRWErrors() {
  std::lock_guard lock(QueueChangeSection);
  TRegistersAdresSet s = LastErrorsSet;
  LastErrorsSet.reset();
  LastError = false;
  return s;
}

TRegistersAdresSet TVaroRegisterHandler::QueuedWrites() const {
  std::lock_guard lock(QueueChangeSection);
  return WriteQueue;
}

TRegistersAdresSet TVaroRegisterHandler::QueuedHighPriorityWrites() const {
  std::lock_guard lock(QueueChangeSection);
  return WriteQueueHP;
}

TRegistersAdresSet TVaroRegisterHandler::QueuedReads() const {
  std::lock_guard lock(QueueChangeSection);
  return ReadQueue;
}

// Each cycle runs high-priority writes, then the remaining writes, then reads, then a tick; it
// sleeps until new work arrives or TimeOutInterval passes, and a sleep that times out adds a
// second tick with true.
void TVaroRegisterHandler::Execute() {
  while (!Terminated()) {
    std::uint64_t generation;
    {
      std::lock_guard lock(QueueChangeSection);
      OpDoneEvent.Reset();
      generation = add_generation_;
    }
    ProcessWriteQueue(true);
    ProcessWriteQueue(false);
    ProcessReadQueue();
    {
      // Only a pass that began after the last request may release its caller;
      // otherwise WaitEvent is set and the next cycle starts at once.
      std::lock_guard lock(QueueChangeSection);
      if (generation == add_generation_) OpDoneEvent.Set();
    }
    if (!Terminated()) FTerminal.HandlerTick(false);
    if (!WaitEvent.Wait(std::chrono::milliseconds(TimeOutInterval)) && !Terminated()) FTerminal.HandlerTick(true);
  }
}

// Scans upward from aFrom and removes the first queued address that passes the filter, returning
// it or -1; taking from WriteQueue also drops its high-priority mark, so the mark does not outlive
// the queued write.
int TVaroRegisterHandler::TakeNext(TRegistersAdresSet& aQueue, int aFrom, bool aHighOnly) {
  std::lock_guard lock(QueueChangeSection);
  for (int a = aFrom; a < 256; ++a) {
    if (aQueue.test(a) && (!aHighOnly || WriteQueueHP.test(a))) {
      aQueue.reset(a);
      if (&aQueue == &WriteQueue) WriteQueueHP.reset(a);
      return a;
    }
  }
  return -1;
}

// A success clears that address from LastErrorsSet but leaves LastError set until a caller reads
// it.
void TVaroRegisterHandler::NoteResult(std::uint8_t aAdr, bool aOk) {
  std::lock_guard lock(QueueChangeSection);
  if (aOk) {
    LastErrorsSet.reset(aAdr);
  } else {
    LastError = true;
    LastErrorsSet.set(aAdr);
  }
}

void TVaroRegisterHandler::ProcessWriteQueue(bool aHighPriorityOnly) {
  if (aHighPriorityOnly) {
    std::lock_guard lock(QueueChangeSection);
    // Skips the high-priority pass when no queued write carries the mark; a mark on an address no
    // longer queued does not count.
    if (WriteQueueHP.none() || (WriteQueue & WriteQueueHP).none()) return;
  }
  RunPass(WriteQueue, aHighPriorityOnly, &TDieselTerminal::WriteOneRegister);
}

void TVaroRegisterHandler::ProcessReadQueue() { RunPass(ReadQueue, false, &TDieselTerminal::ReadOneRegister); }

// Exchanges addresses in ascending order and holds the lock only inside TakeNext and NoteResult,
// so callers can queue more during an exchange.
void TVaroRegisterHandler::RunPass(TRegistersAdresSet& aQueue, bool aHighOnly,
                                   bool (TDieselTerminal::*aExchange)(std::uint8_t)) {
  int from = 0;
  for (;;) {
    const int a = TakeNext(aQueue, from, aHighOnly);
    if (a < 0) return;
    const bool ok = (FTerminal.*aExchange)(static_cast<std::uint8_t>(a));
    NoteResult(static_cast<std::uint8_t>(a), ok);
    // A failure ends the pass; the failed register is not queued again.
    if (!ok) return;
    // Resuming at a rather than a+1 lets an address queued again during its own exchange be sent
    // once more in this pass.
    from = a;
    // 255 is the last address. Terminated is checked after each exchange, so Stop is not held up
    // by a long queue.
    if (a >= 255 || Terminated()) return;
  }
}

// ---------------------------------------------------------------------------
// Terminal requests

bool TDieselTerminal::ReadRegister(std::uint8_t aRegAdr, bool async) {
  TRegistersAdresSet s;
  s.set(aRegAdr);
  return ReadRegisters(s, async);
}

bool TDieselTerminal::ReadRegisters(const TRegistersAdresSet& aRegAdr, bool async) {
  if (FRegisterHandler) FRegisterHandler->AddReadRegisters(aRegAdr);
  // With async, true is returned at once without waiting; otherwise the result is
  // WaitOperationsDone's, true only if the pass finished in time and no exchange failed since the
  // error flag was last read.
  return async ? true : WaitOperationsDone();
}

bool TDieselTerminal::ReadRegistersSQ(const std::vector<std::uint8_t>& aRegAdr, bool async) {
  TRegistersAdresSet s;
  for (std::uint8_t a : aRegAdr) s.set(a);
  return ReadRegisters(s, async);
}

bool TDieselTerminal::WriteRegister(std::uint8_t aRegAdr, bool async, std::uint8_t Hipriority) {
  // A read-only address is refused before anything is queued.
  if (WriteRegisrerAdrRO.test(aRegAdr)) return false;
  TRegistersAdresSet s;
  s.set(aRegAdr);
  return WriteRegisters(s, async, Hipriority);
}

bool TDieselTerminal::WriteRegisters(const TRegistersAdresSet& aRegAdr, bool async, std::uint8_t Hipriority) {
  // Read-only addresses are dropped from the set; if none remain, false is returned and nothing is
  // queued.
  const TRegistersAdresSet s = aRegAdr & ~WriteRegisrerAdrRO;
  if (s.none()) return false;
  if (FRegisterHandler) FRegisterHandler->AddWriteRegisters(s, Hipriority);
  return async ? true : WaitOperationsDone();
}

bool TDieselTerminal::WriteRegistersSQ(const std::vector<std::uint8_t>& aRegAdr, bool async,
                                       std::uint8_t Hipriority) {
  TRegistersAdresSet s;
  for (std::uint8_t a : aRegAdr) s.set(a);
  return WriteRegisters(s, async, Hipriority);
}

bool TDieselTerminal::WaitOperationsDone(std::int32_t aTimeOut) {
  if (!FRegisterHandler) return false;
  // A negative time-out is treated as zero.
  const std::uint32_t to = aTimeOut < 0 ? 0u : static_cast<std::uint32_t>(aTimeOut);
  if (FRegisterHandler->WaitOperations(to) != TWaitResult::wrSignaled) return false;
  return !FRegisterHandler->RWError();
}

// Example: FTimeOutMS 500 and RWTimeOutMS 200 give 2*500+200 = 1200 ms.
bool TDieselTerminal::WaitOperationsDone() { return WaitOperationsDone(2 * FTimeOutMS.load() + RWTimeOutMS.load()); }

bool TDieselTerminal::WaitOperationsDoneC(std::int32_t aRegCnt) {
  // Scales the wait with the number of registers: 3 registers at 500 and 200 ms give 3*(500+200) =
  // 2100 ms.
  return WaitOperationsDone(aRegCnt * (FTimeOutMS.load() + RWTimeOutMS.load()));
}

std::uint32_t TDieselTerminal::TickCountMS() const {
  using namespace std::chrono;
  const auto now = wait_clock_ ? wait_clock_->Now() : steady_clock::now();
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(now.time_since_epoch()).count());
}

void TDieselTerminal::HandlerTick(bool) {
  if (!FRegisterHandler || !AutoWriteStartStop.load()) return;
  const std::uint32_t t = TickCountMS();
  const std::int32_t period = AutoWriteStartPeriod.load();
  // Unsigned subtraction survives the 32-bit wrap of TickCountMS: last 4294967000 and now 200 give
  // 496 ms. A negative period queues the write on every tick.
  if (period < 0 || t - AutoWriteStartLastTimer.load() >= static_cast<std::uint32_t>(period)) {
    TRegistersAdresSet s;
    s.set(1);
    // Queues a normal-priority write of register 1 and restarts the period from now.
    FRegisterHandler->AddWriteRegisters(s, 0);
    AutoWriteStartLastTimer.store(t);
  }
}

}  // namespace varo::device
