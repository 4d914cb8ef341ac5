// The scripted byte link on a virtual clock (see fake_link.h).
#include "fake_link.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>

namespace varo::test {

using std::chrono::milliseconds;
using TimePoint = serial::LinkClock::TimePoint;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string HexText(const Bytes& bytes) {
  std::string out;
  char b[4];
  for (std::uint8_t v : bytes) {
    // Each byte becomes two hex digits and a space, which fit in the four-byte buffer with its
    // terminator.
    std::snprintf(b, sizeof b, "%02X ", v);
    out += b;
  }
  // Drops the trailing space; an empty input gives an empty string.
  if (!out.empty()) out.pop_back();
  return out;
}

// --- virtual clock

VirtualClock::VirtualClock() : start_(TimePoint{} + std::chrono::hours(1)), now_(start_) {}

TimePoint VirtualClock::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::Advance(milliseconds span) {
  {
    std::lock_guard lock(mutex_);
    // A negative or zero span leaves the clock where it is.
    if (span.count() > 0) now_ += span;
  }
  condition_.notify_all();
}

void VirtualClock::AdvanceTo(TimePoint when) {
  {
    std::lock_guard lock(mutex_);
    // The clock never moves backwards.
    if (when > now_) now_ = when;
  }
  condition_.notify_all();
}

bool VirtualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                           milliseconds timeout, const std::function<bool()>& ready) {
  // `lock` holds mutex_: every event on this clock shares it.
  const auto me = std::this_thread::get_id();
  // The deadline is in virtual time, so only a move of this clock can bring the time-out.
  Waiter waiter{now_ + timeout, &ready, me};
  // A thread in its wait no longer holds the clock.
  busy_.erase(me);
  waiters_.push_back(&waiter);
  // Wakes AdvanceWhenSettled so it checks Settled again now that this thread waits.
  condition_.notify_all();
  condition.wait(lock, [&] { return ready() || now_ >= waiter.deadline; });
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  // The result is the predicate's, so a wake-up by time-out alone gives false.
  const bool woken = ready();
  // Woken for work or by its time-out, the thread holds the clock until it
  // waits again.
  busy_.insert(me);
  condition_.notify_all();
  return woken;
}

void VirtualClock::NoteWakeUp(const void* event, bool pending) {
  // mutex_ is held: the event shares it.
  if (pending) {
    wake_ups_.insert(event);
  } else {
    wake_ups_.erase(event);
  }
}

void VirtualClock::NoteTaker(const void* event) {
  // mutex_ is held: the event shares it.
  takers_[event] = std::this_thread::get_id();
}

// Settled needs three things: no thread is busy; every pending wake-up has a taker that is now
// waiting; and no waiter's predicate or deadline already holds, since such a waiter is about to
// wake.
bool VirtualClock::Settled() const {
  if (!busy_.empty()) return false;
  for (const void* event : wake_ups_) {
    const auto taker = takers_.find(event);
    // A wake-up that no thread has taken yet belongs to a thread on its way to its wait.
    if (taker == takers_.end()) return false;
    const bool waiting = std::any_of(waiters_.begin(), waiters_.end(),
                                     [&](const Waiter* w) { return w->thread == taker->second; });
    if (!waiting) return false;
  }
  for (const Waiter* w : waiters_)
    if ((*w->ready)() || now_ >= w->deadline) return false;
  return true;
}

bool VirtualClock::AdvanceWhenSettled(TimePoint when, const std::function<bool()>& interrupted) {
  std::unique_lock lock(mutex_);
  // The reading thread itself is not busy elsewhere.
  busy_.erase(std::this_thread::get_id());
  condition_.wait(lock, [&] { return interrupted() || Settled(); });
  if (interrupted()) return false;
  // The clock stops at the earliest waiter deadline, so every waiter times out exactly on time.
  // With a target of 1000 ms and a waiter due at 300 ms, the clock goes to 300 ms; that waiter
  // wakes and the reader loops again.
  for (const Waiter* w : waiters_) when = std::min(when, w->deadline);
  if (when > now_) now_ = when;
  lock.unlock();
  condition_.notify_all();
  return true;
}

void VirtualClock::Wake() {
  { std::lock_guard lock(mutex_); }
  condition_.notify_all();
}

void VirtualClock::ReleaseBusy() {
  {
    std::lock_guard lock(mutex_);
    // With busy threads and pending wake-ups cleared, Settled can hold again, so a blocked read
    // can move the clock.
    busy_.clear();
    wake_ups_.clear();
  }
  condition_.notify_all();
}

milliseconds VirtualClock::Elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration_cast<milliseconds>(now_ - start_);
}

// --- the script

FakeLink::FakeLink() : script_time_(clock_.Now()) {}

FakeLink::~FakeLink() = default;

FakeLink& FakeLink::Add(Step step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
  return *this;
}

FakeLink& FakeLink::Expect(const Bytes& request, const Bytes& reply) {
  // The reply is queued as a Send after the Expect, so it arrives only once the whole request has
  // been written.
  Add(Step{Step::Kind::kExpect, request, milliseconds(0), {}});
  if (!reply.empty()) Send(reply);
  return *this;
}

FakeLink& FakeLink::Expect(const std::string& request, const std::string& reply) {
  return Expect(ToBytes(request), ToBytes(reply));
}

FakeLink& FakeLink::Send(const Bytes& bytes) { return Add(Step{Step::Kind::kSend, bytes, milliseconds(0), {}}); }

FakeLink& FakeLink::Send(const std::string& text) { return Send(ToBytes(text)); }

FakeLink& FakeLink::Elapse(milliseconds span) { return Add(Step{Step::Kind::kElapse, {}, span, {}}); }

FakeLink& FakeLink::Do(std::function<void()> action) {
  return Add(Step{Step::Kind::kDo, {}, milliseconds(0), std::move(action)});
}

FakeLink& FakeLink::HangUp() { return Add(Step{Step::Kind::kHangUp, {}, milliseconds(0), {}}); }

void FakeLink::SetResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void FakeLink::LimitNextWrite(std::size_t count) {
  std::lock_guard lock(mutex_);
  // Applies to one write only: Write resets it.
  write_limit_ = count;
}

void FakeLink::FailOpen(int code) {
  std::lock_guard lock(mutex_);
  open_error_ = code;
}

void FakeLink::SetModemStatus(std::uint32_t bits) {
  std::lock_guard lock(mutex_);
  modem_status_ = bits;
}

void FakeLink::SetDeviceSpeed(std::uint32_t baud) {
  std::lock_guard lock(mutex_);
  device_speed_ = baud;
}

// Plays the steps that are due: everything up to the next Expect, or up to an
// action or a hang-up whose time has not come yet.
void FakeLink::RunScript() {
  while (cursor_ < steps_.size()) {
    Step& step = steps_[cursor_];
    switch (step.kind) {
      case Step::Kind::kExpect:
        return;
      case Step::Kind::kSend:
        // Bytes are stamped with the script's time, so a Send after an Elapse arrives in the
        // future, and Read delivers it only once the clock gets there.
        for (std::uint8_t b : step.bytes) inbound_.push_back(Arrival{script_time_, b});
        break;
      case Step::Kind::kElapse:
        script_time_ += step.span;
        break;
      case Step::Kind::kDo:
        // A Do waits until the clock reaches its time; RunScript stops here until then.
        if (script_time_ > clock_.Now()) return;
        // The cursor moves before the action runs, so a RunScript called from inside the action
        // does not run it again.
        ++cursor_;
        step.action();  // may call back into the link (a cancel): the lock is recursive
        continue;
      case Step::Kind::kHangUp:
        if (script_time_ > clock_.Now()) return;
        hung_up_ = true;
        break;
    }
    ++cursor_;
  }
}

void FakeLink::TakeWritten(const Bytes& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Steps that are due are played first, so a Send before this Expect is queued before matching
    // begins.
    RunScript();
    if (cursor_ >= steps_.size() || steps_[cursor_].kind != Step::Kind::kExpect) {
      // Nobody scripted these bytes: the responder answers them, if there is one.
      if (responder_ && (!device_speed_ || line_.baudRate == device_speed_)) {
        const Bytes reply = responder_(Bytes(bytes.begin() + static_cast<long>(i), bytes.end()));
        for (std::uint8_t b : reply) inbound_.push_back(Arrival{clock_.Now(), b});
      }
      return;
    }
    const Bytes& want = steps_[cursor_].bytes;
    // matched_ carries over between writes, so one Expect may be met by several writes.
    while (i < bytes.size() && matched_ < want.size() && bytes[i] == want[matched_]) {
      ++i;
      ++matched_;
    }
    if (matched_ == want.size()) {
      matched_ = 0;
      ++cursor_;
      // The script's time catches up to now: an Expect met at 500 ms with script time 0, followed
      // by Elapse(250ms) and a Send, makes that Send arrive at 750 ms.
      if (script_time_ < clock_.Now()) script_time_ = clock_.Now();
      continue;
    }
    // The mismatched byte is consumed along with the Expect.
    if (i < bytes.size()) {
      // Off script: note it and drop this Expect, so one slip is one failure.
      failures_ += "expected " + HexText(want) + " but byte " + std::to_string(matched_) + " was " +
                   HexText(Bytes{bytes[i]}) + " (write: " + HexText(bytes) + ")\n";
      matched_ = 0;
      ++cursor_;
      ++i;
    }
  }
  RunScript();
}

std::optional<TimePoint> FakeLink::NextEvent() const {
  std::optional<TimePoint> next;
  const TimePoint now = clock_.Now();
  // Sends are already in inbound_ with their times, so the earliest future arrival is a candidate.
  for (const Arrival& a : inbound_)
    if (a.at > now && (!next || a.at < *next)) next = a.at;
  if (cursor_ < steps_.size()) {
    const auto kind = steps_[cursor_].kind;
    // A Do or HangUp waiting for its time is another candidate; an Expect waiting for a write adds
    // none.
    if ((kind == Step::Kind::kDo || kind == Step::Kind::kHangUp) && (!next || script_time_ < *next))
      next = script_time_;
  }
  return next;
}

milliseconds FakeLink::Since(TimePoint t) const {
  return std::chrono::duration_cast<milliseconds>(t - clock_.Start());
}

// Returns -1, so the bool methods use Fail(...) == 0 to return false while recording the error
// code.
long FakeLink::Fail(int code) {
  last_error_.store(code);
  return -1;
}

// --- ByteLink

bool FakeLink::Open(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Every path is recorded, even when opening fails.
  opened_paths_.push_back(path);
  if (open_error_ != 0) {
    last_error_.store(open_error_);
    return false;
  }
  open_ = true;
  last_error_.store(0);
  // Sends at the start of the script are queued as soon as the link opens.
  RunScript();
  return true;
}

void FakeLink::Close() {
  std::lock_guard lock(mutex_);
  // closes_ counts only closes of an open link.
  if (open_) ++closes_;
  open_ = false;
}

bool FakeLink::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool FakeLink::ApplyLineSettings(const serial::LineSettings& settings) {
  std::lock_guard lock(mutex_);
  // Fail gives -1, so this returns false.
  if (!open_) return Fail(EBADF) == 0;
  // As the real port: speed 0 would hang the line up.
  if (settings.baudRate == 0) return Fail(EINVAL) == 0;
  line_ = settings;
  line_changes_.push_back(LineChange{Since(clock_.Now()), settings});
  return true;
}

std::optional<serial::LineSettings> FakeLink::ReadLineSettings() const {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  return line_;
}

bool FakeLink::SetBaudRate(std::uint32_t baudRate) {
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(EBADF) == 0;
  if (baudRate == 0) return Fail(EINVAL) == 0;
  line_.baudRate = baudRate;
  line_changes_.push_back(LineChange{Since(clock_.Now()), line_});
  return true;
}

long FakeLink::Read(std::uint8_t* buffer, std::size_t maxBytes, milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const TimePoint begin = clock_.Now();
  const TimePoint deadline = begin + timeout;
  long result = 0;
  for (;;) {
    // Each pass plays the script again, since a write or a move of the clock may have made more
    // steps due.
    RunScript();
    if (!open_) {
      result = Fail(EBADF);
      break;
    }
    if (hung_up_) {
      result = Fail(EIO);
      break;
    }
    const TimePoint now = clock_.Now();
    std::size_t n = 0;
    while (n < maxBytes && !inbound_.empty() && inbound_.front().at <= now) {
      const std::uint8_t b = inbound_.front().byte;
      inbound_.pop_front();
      // Sent at the device's speed, bytes are lost on a line at another.
      if (!device_speed_ || line_.baudRate == device_speed_) buffer[n++] = b;
    }
    // A cancel or a zero-byte buffer returns at once, with whatever was delivered.
    if (n > 0 || maxBytes == 0 || cancelled_.load()) {
      result = static_cast<long>(n);
      break;
    }
    const auto next = NextEvent();
    const bool toDeadline = !next || *next > deadline;
    const TimePoint target = toDeadline ? deadline : *next;
    // The clock moves once the link's other users wait; a write or a cancel
    // meanwhile is looked at first. The link stays free for them meanwhile.
    const std::uint64_t writes = write_count_.load();
    // The link is unlocked so a writing thread can use it while this read waits for the clock.
    lock.unlock();
    const bool moved = clock_.AdvanceWhenSettled(
        target, [&] { return cancelled_.load() || write_count_.load() != writes; });
    lock.lock();
    // The read ends only when the clock actually reached its own deadline; a move to a script
    // event, or an interruption, goes round the loop again.
    if (moved && toDeadline && clock_.Now() >= deadline) break;
  }
  // Every read is recorded, including ones that failed.
  reads_.push_back(ReadCall{Since(begin), timeout, result});
  return result;
}

// Writes take no virtual time, so the time-out is ignored.
long FakeLink::Write(const std::uint8_t* data, std::size_t count, milliseconds) {
  std::lock_guard lock(mutex_);
  RunScript();
  if (!open_) return Fail(EBADF);
  if (hung_up_) return Fail(EIO);
  std::size_t take = count;
  if (write_limit_) {
    take = std::min(take, *write_limit_);
    write_limit_.reset();
  }
  const Bytes bytes(data, data + take);
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  writes_.push_back(bytes);
  write_times_.push_back(Since(clock_.Now()));
  TakeWritten(bytes);
  // The count rises only after matching, so an interrupted read sees the reply already queued.
  ++write_count_;
  clock_.Wake();
  return static_cast<long>(take);
}

bool FakeLink::Drain() {
  std::lock_guard lock(mutex_);
  // Only an open link drains; nothing is pending to wait for.
  return open_ || Fail(EBADF) == 0;
}

bool FakeLink::Purge() {
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(EBADF) == 0;
  // Script steps that are due are played first, so their bytes count as already arrived and are
  // purged.
  RunScript();
  // What has arrived goes; what the device sends later still comes.
  const TimePoint now = clock_.Now();
  while (!inbound_.empty() && inbound_.front().at <= now) inbound_.pop_front();
  ++purges_;
  return true;
}

bool FakeLink::SetDTR(bool on) {
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(EBADF) == 0;
  dtr_ = on;
  return true;
}

bool FakeLink::SetRTS(bool on) {
  std::lock_guard lock(mutex_);
  if (!open_) return Fail(EBADF) == 0;
  rts_ = on;
  return true;
}

std::optional<std::uint32_t> FakeLink::ModemStatus() const {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  return modem_status_;
}

void FakeLink::Cancel() {
  cancelled_.store(true);
  // Releasing busy threads lets a read blocked in AdvanceWhenSettled wake, see the cancel and
  // return.
  clock_.ReleaseBusy();
}
void FakeLink::ClearCancel() { cancelled_.store(false); }
bool FakeLink::Cancelled() const { return cancelled_.load(); }
int FakeLink::LastError() const { return last_error_.load(); }

// --- observations

Bytes FakeLink::Written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<Bytes> FakeLink::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<milliseconds> FakeLink::WriteTimes() const {
  std::lock_guard lock(mutex_);
  return write_times_;
}

std::vector<FakeLink::ReadCall> FakeLink::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::vector<FakeLink::LineChange> FakeLink::LineChanges() const {
  std::lock_guard lock(mutex_);
  return line_changes_;
}

std::vector<std::string> FakeLink::OpenedPaths() const {
  std::lock_guard lock(mutex_);
  return opened_paths_;
}

int FakeLink::Purges() const {
  std::lock_guard lock(mutex_);
  return purges_;
}

int FakeLink::Closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

bool FakeLink::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool FakeLink::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

std::string FakeLink::Failures() const {
  std::lock_guard lock(mutex_);
  std::string out = failures_;
  // A partly met Expect at the cursor is reported as well, with how many of its bytes came.
  if (cursor_ < steps_.size() && steps_[cursor_].kind == Step::Kind::kExpect && matched_ > 0)
    out += "expected " + HexText(steps_[cursor_].bytes) + " but only " + std::to_string(matched_) +
           " bytes came\n";
  return out;
}

bool FakeLink::ScriptDone() const {
  std::lock_guard lock(mutex_);
  // True once the cursor has passed the last step, whether each Expect was met or dropped.
  return cursor_ >= steps_.size();
}

}  // namespace varo::test
