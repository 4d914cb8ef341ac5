#pragma once
// A scripted byte link on a virtual clock, for the timing of the protocols
// above it: time-out budgets, wait cycles and pauses run exactly and at once.
//
//   FakeLink link;
//   link.Expect("AT\r", "OK\r")      // the program's next bytes, and the answer
//       .Elapse(250ms)               // then the device keeps silent this long
//       .Send("late")                // and sends on its own
//       .Do([&] { session.RequestCancel(); });  // a person presses Cancel here
//   ... run the code under test on the link ...
//   EXPECT_EQ(link.Failures(), "");  // every Expect met in order
//   EXPECT_EQ(link.Clock().Elapsed(), 1234ms);
//
// Time moves only inside the link: a read with nothing to deliver advances the
// clock to the next thing the script does, or by its whole time-out, once the
// other threads waiting on the clock are blocked (see VirtualClock). Writes
// and line changes take no time. One thread reads, another may write (a
// register terminal's receive thread and its worker); Cancel may come from any.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "serial/byte_link.h"

namespace varo::test {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text);
std::string HexText(const Bytes& bytes);

// Threads of the link's user that wait on the clock (a register terminal's
// worker and its caller) hold it: the link's reads move it only while every
// such thread is blocked in its wait, none just woken (by its event or its
// time-out) and not yet waiting again, so a busy thread never sees time run out
// under it; nor while an event holds a wake-up for a thread on its way to
// its wait (the thread that took the event's last one is in no wait, or the
// event never had one taken). A thread that then blocks on anything but this clock must not need
// the clock to move meanwhile; a cancel of the link lets it go.
class VirtualClock final : public serial::LinkClock {
 public:
  VirtualClock();
  TimePoint Now() const override;
  void Pause(std::chrono::milliseconds span) override { Advance(span); }
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
               std::chrono::milliseconds timeout, const std::function<bool()>& ready) override;
  std::mutex* SharedMutex() override { return &mutex_; }
  std::condition_variable* SharedCondition() override { return &condition_; }
  void NoteWakeUp(const void* event, bool pending) override;
  void NoteTaker(const void* event) override;
  void Advance(std::chrono::milliseconds span);
  void AdvanceTo(TimePoint when);
  // Moves the clock towards `when` once no waiting thread is busy (at most to
  // the first waiter's deadline); false, unmoved, when `interrupted` holds first.
  bool AdvanceWhenSettled(TimePoint when, const std::function<bool()>& interrupted);
  // Wakes AdvanceWhenSettled to look at its `interrupted` again.
  void Wake();
  // Threads woken and still busy no longer hold the clock (their link is
  // being cancelled: its user is ending).
  void ReleaseBusy();
  // Virtual time since the clock was made.
  std::chrono::milliseconds Elapsed() const;
  TimePoint Start() const { return start_; }

 private:
  struct Waiter {
    TimePoint deadline;
    const std::function<bool()>* ready;
    std::thread::id thread;
  };
  bool Settled() const;  // under mutex_

  mutable std::mutex mutex_;
  std::condition_variable condition_;
  const TimePoint start_;
  TimePoint now_;
  std::vector<Waiter*> waiters_;
  std::set<std::thread::id> busy_;
  std::set<const void*> wake_ups_;                  // events' wake-ups not taken yet
  std::map<const void*, std::thread::id> takers_;  // the thread that took each event's last one
};

class FakeLink final : public serial::ByteLink {
 public:
  using Responder = std::function<Bytes(const Bytes& written)>;

  FakeLink();
  ~FakeLink() override;

  // --- the script, in the order the device acts
  FakeLink& Expect(const Bytes& request, const Bytes& reply = {});
  FakeLink& Expect(const std::string& request, const std::string& reply = "");
  FakeLink& Send(const Bytes& bytes);
  FakeLink& Send(const std::string& text);
  FakeLink& Elapse(std::chrono::milliseconds span);
  FakeLink& Do(std::function<void()> action);
  // The line dies here: every later read and write fails with EIO.
  FakeLink& HangUp();

  // Answers each write the script does not expect (the script's own Expects
  // come first); its bytes arrive at once.
  void SetResponder(Responder responder);
  // The next write takes only this many bytes (a driver giving up early).
  void LimitNextWrite(std::size_t count);
  // Opening fails with this code (0: opens).
  void FailOpen(int code);
  // Modem status bits the line reports.
  void SetModemStatus(std::uint32_t bits);
  // The device talks at this speed only: while the line runs at another, what
  // it sends is lost and the responder hears nothing (0: any speed).
  void SetDeviceSpeed(std::uint32_t baud);

  // --- what happened
  struct ReadCall {
    std::chrono::milliseconds at;       // virtual time when the read began
    std::chrono::milliseconds timeout;
    long result;
  };
  struct LineChange {
    std::chrono::milliseconds at;
    serial::LineSettings settings;
  };
  Bytes Written() const;
  std::vector<Bytes> Writes() const;  // what each write call took
  std::vector<std::chrono::milliseconds> WriteTimes() const;
  std::vector<ReadCall> Reads() const;
  std::vector<LineChange> LineChanges() const;
  std::vector<std::string> OpenedPaths() const;
  int Purges() const;
  int Closes() const;
  bool Dtr() const;
  bool Rts() const;
  // Expects the program did not meet, in order; empty when it kept to the script.
  std::string Failures() const;
  // Every step of the script has happened.
  bool ScriptDone() const;
  VirtualClock& Time() { return clock_; }

  // --- ByteLink
  bool Open(const std::string& path) override;
  void Close() override;
  bool IsOpen() const override;
  bool ApplyLineSettings(const serial::LineSettings& settings) override;
  std::optional<serial::LineSettings> ReadLineSettings() const override;
  bool SetBaudRate(std::uint32_t baudRate) override;
  long Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) override;
  long Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) override;
  bool Drain() override;
  bool Purge() override;
  bool SetDTR(bool on) override;
  bool SetRTS(bool on) override;
  std::optional<std::uint32_t> ModemStatus() const override;
  void Cancel() override;
  void ClearCancel() override;
  bool Cancelled() const override;
  int LastError() const override;
  serial::LinkClock& Clock() override { return clock_; }

 private:
  struct Step {
    enum class Kind { kExpect, kSend, kElapse, kDo, kHangUp } kind;
    Bytes bytes;
    std::chrono::milliseconds span{0};
    std::function<void()> action;
  };
  struct Arrival {
    serial::LinkClock::TimePoint at;
    std::uint8_t byte;
  };

  FakeLink& Add(Step step);
  void RunScript();
  void TakeWritten(const Bytes& bytes);
  std::optional<serial::LinkClock::TimePoint> NextEvent() const;
  std::chrono::milliseconds Since(serial::LinkClock::TimePoint t) const;
  long Fail(int code);

  VirtualClock clock_;
  mutable std::recursive_mutex mutex_;
  std::vector<Step> steps_;
  std::size_t cursor_ = 0;
  std::size_t matched_ = 0;  // bytes of the current Expect already written
  serial::LinkClock::TimePoint script_time_;
  std::deque<Arrival> inbound_;
  Responder responder_;
  std::optional<std::size_t> write_limit_;
  int open_error_ = 0;
  bool open_ = false;
  bool hung_up_ = false;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> write_count_{0};  // wakes a read waiting for the clock
  std::atomic<int> last_error_{0};
  serial::LineSettings line_;
  bool dtr_ = false, rts_ = false;
  std::uint32_t modem_status_ = 0;
  std::uint32_t device_speed_ = 0;

  Bytes written_;
  std::vector<Bytes> writes_;
  std::vector<std::chrono::milliseconds> write_times_;
  std::vector<ReadCall> reads_;
  std::vector<LineChange> line_changes_;
  std::vector<std::string> opened_paths_;
  int purges_ = 0;
  int closes_ = 0;
  std::string failures_;
};

}  // namespace varo::test
