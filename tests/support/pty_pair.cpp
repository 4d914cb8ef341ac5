/*
 * Opens a pseudo-terminal master, records its slave path and holds one slave descriptor open so
 * the master can be read before the code under test opens the port. Writes loop until every byte
 * is taken. Read stops at a byte count or a deadline, while ReadUntilQuiet stops at a silent gap.
 * CloseMaster gives the slave side a hang-up, and the destructor closes whatever is still open.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace varo::test {

PtyPair::PtyPair() {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC keeps
  // child processes from inheriting the master; grantpt and unlockpt must succeed before the slave
  // can be opened.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error(std::string("pty: ") + std::strerror(errno));
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0)
    throw std::runtime_error(std::string("ptsname: ") + std::strerror(errno));
  slavePath_ = name;
  // Without an open slave, a master read returns EIO; keep one open. The line
  // stays as a fresh pty starts (cooked, 50 baud): putting it in raw mode is
  // the job of the code under test, as with a real port.
  slaveKeeper_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PtyPair::~PtyPair() {
  if (slaveKeeper_ >= 0) close(slaveKeeper_);
  if (master_ >= 0) close(master_);
}

void PtyPair::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A short write only advances `done`, so the loop resends the rest; EINTR and EAGAIN retry
      // the same remainder.
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

int PtyPair::SlaveInputQueued() const {
  int queued = 0;
  // TIOCINQ is asked on the slave descriptor, so it counts bytes written to the master but not yet
  // read on the slave side; -1 also covers a slave that failed to open.
  if (slaveKeeper_ < 0 || ioctl(slaveKeeper_, TIOCINQ, &queued) != 0) return -1;
  return queued;
}

void PtyPair::Write(const std::string& text) { Write(std::vector<std::uint8_t>(text.begin(), text.end())); }

std::vector<std::uint8_t> PtyPair::Read(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<std::uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    // The time left is recomputed on each pass, so the whole call never waits past `timeout`: with
    // 500 ms, after 300 ms of waiting the next poll gets 200 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    std::uint8_t buf[4096];
    // The read is capped at the bytes still missing, so the result never holds more than `count`.
    const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::vector<std::uint8_t> PtyPair::ReadUntilQuiet(std::chrono::milliseconds quiet) {
  std::vector<std::uint8_t> out;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // Each poll waits a full `quiet` again, so a line that keeps talking keeps this loop running
    // with no overall limit.
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Setting -1 stops the destructor or a second call from closing the descriptor again.
  master_ = -1;
}

}  // namespace varo::test
