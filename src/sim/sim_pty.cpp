/*
 * Connects the simulated device to a pseudo-terminal and keeps both ends open; the device's bytes
 * leave through a timed queue that is written to the master. Send turns bytes into queued byte and
 * due-time pairs, reheard at the line's speed, corrupted and paced as configured. Flush writes the
 * ones that are due, and closes both ends once a requested hang-up has lingered past an empty
 * queue. Receive drains what the program wrote, NextDue tells a poll loop when to flush next, and
 * RefreshLine keeps line_ in step with the slave's settings.
 */
#include "sim/sim_pty.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/sim_uart.h"

namespace varo::sim {

namespace {
// Bytes nobody reads are kept up to this much, as a UART's buffer would; the
// oldest go first.
constexpr std::size_t kQueueLimit = 64 * 1024;
// Closing the master flushes what the slave has not read yet; the line stays
// up this long after the last byte so that a waiting reader still gets it.
constexpr auto kHangUpLinger = std::chrono::milliseconds(200);
}  // namespace

SimPty::SimPty(const SimPtyConfig& config) : config_(config), rng_(config.seed) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  // If any of the three steps fails, the constructor throws; errno is saved first because the
  // close calls in Close may overwrite it.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    const std::string why = std::strerror(errno);
    Close();
    throw std::runtime_error("cannot open a pseudo-terminal: " + why);
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    Close();
    throw std::runtime_error("cannot name the pseudo-terminal");
  }
  slavePath_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_ < 0) {
    const std::string why = std::strerror(errno);
    Close();
    throw std::runtime_error("cannot open " + slavePath_ + ": " + why);
  }
  // line_ starts as the slave's current settings, so a later RefreshLine reports only a real
  // change.
  ReadLineSettings(slave_, line_);
}

SimPty::~SimPty() { Close(); }

void SimPty::Close() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
  slave_ = master_ = -1;
  queue_.clear();
}

bool SimPty::RefreshLine() {
  if (slave_ < 0) return false;
  LineSettings now;
  if (!ReadLineSettings(slave_, now) || now == line_) return false;
  line_ = now;
  return true;
}

void SimPty::Send(std::span<const std::uint8_t> sent, TimePoint notBefore) {
  // Bytes sent while silent, muted, closed or after a hang-up was requested are dropped rather
  // than queued.
  if (config_.silent || muted_ || master_ < 0 || hangUpPending_) return;
  const std::uint32_t speed = deviceSpeed_ ? deviceSpeed_() : 0;
  std::vector<std::uint8_t> heard;
  if (speed != 0) heard = HeardAtSpeed(sent, speed, line_.speed);
  // With no device speed the bytes pass unchanged; otherwise the program gets only what its line
  // speed makes of them, which may be fewer or different bytes.
  const std::span<const std::uint8_t> bytes = speed != 0 ? std::span<const std::uint8_t>(heard) : sent;
  const auto now = Clock::now();
  TimePoint start = notBefore > now ? notBefore : now;
  const auto byteTime = ByteTime(line_.speed != 0 ? line_.speed : config_.defaultSpeed);
  for (std::uint8_t b : bytes) {
    if (config_.corrupt > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < config_.corrupt) {
      b = static_cast<std::uint8_t>(b ^ std::uniform_int_distribution<int>(1, 255)(rng_));
      ++corrupted_;
    }
    if (config_.pace) {
      // A byte leaves when its last bit is on the wire.
      if (lineFreeAt_ > start) start = lineFreeAt_;
      lineFreeAt_ = start + byteTime;
      queue_.emplace_back(b, lineFreeAt_);
    } else {
      queue_.emplace_back(b, start);
    }
  }
  while (queue_.size() > kQueueLimit) queue_.pop_front();
}

std::vector<std::uint8_t> SimPty::Receive() {
  std::vector<std::uint8_t> out;
  if (master_ < 0) return out;
  std::uint8_t buf[4096];
  for (;;) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      // A short read means the master is drained; a full buffer may leave more, so it reads again.
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN: nothing more; EIO cannot happen while the slave is held
  }
  return out;
}

void SimPty::Flush(TimePoint now) {
  if (master_ < 0) return;
  std::vector<std::uint8_t> batch;
  std::size_t due = 0;
  // The scan stops at the first byte not yet due, so that byte holds back any due bytes queued
  // behind it.
  while (due < queue_.size() && queue_[due].second <= now) {
    batch.push_back(queue_[due].first);
    ++due;
  }
  std::size_t written = 0;
  blocked_ = false;
  while (written < batch.size()) {
    const ssize_t n = write(master_, batch.data() + written, batch.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the slave's input is full: blocked_ makes WantsWrite ask for POLLOUT, and the
    // unwritten bytes stay queued for the next Flush.
    if (n < 0 && errno == EAGAIN) {
      blocked_ = true;
      break;
    }
    // Any other failure, or a write of zero bytes, counts the whole batch as written, so it is
    // erased and not retried.
    written = batch.size();  // line gone: what was due is lost
  }
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(written));
  if (hangUpPending_ && queue_.empty()) {
    // The linger clock starts at the first flush that finds the queue empty, and later flushes do
    // not restart it.
    if (!hangUpAt_) hangUpAt_ = now + kHangUpLinger;
    if (now >= *hangUpAt_) Close();
  }
}

std::optional<TimePoint> SimPty::NextDue() const {
  if (master_ < 0) return std::nullopt;
  if (!queue_.empty()) return queue_.front().second;
  // With nothing queued, the pending hang-up time, if there is one, is the next wake-up.
  return hangUpAt_;
}

}  // namespace varo::sim
