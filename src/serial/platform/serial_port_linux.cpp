// SerialPort on Linux: termios with the kernel's termios2 for exact speeds and
// settings in one call, and waits that are poll() on the port plus an eventfd
// that Cancel signals, so a blocked read or write returns as soon as bytes
// move, the time-out passes, or another thread cancels.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "serial/platform/exact_speed_linux.h"
#include "serial/platform/line_flags.h"
#include "serial/platform/low_latency_linux.h"
#include "serial/platform/serial_tty_linux.h"
#include "serial/platform/termios_settings.h"
#include "serial/serial_port.h"

namespace varo::serial {

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

detail::TermiosFields ToFields(const termios& tio) {
  detail::TermiosFields f;
  f.iflag = tio.c_iflag;
  f.oflag = tio.c_oflag;
  f.cflag = tio.c_cflag;
  f.lflag = tio.c_lflag;
  f.line = tio.c_line;
  for (std::size_t i = 0; i < f.cc.size(); ++i) f.cc[i] = tio.c_cc[i];
  return f;
}

// Device majors of Unix98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned int kPtySlaveMajorFirst = 136;
constexpr unsigned int kPtySlaveMajorLast = 143;

bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned int major_number = major(st.st_rdev);
  return major_number >= kPtySlaveMajorFirst && major_number <= kPtySlaveMajorLast;
}

// The kernel takes line settings without a word about what a driver could not
// carry, so the framing is read back. A pty forces 8 bits without parity and
// carries no framing at all: that is no more an error than its missing modem lines.
bool FramingTaken(int fd, const termios& wanted) {
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  return (now.c_cflag & framing) == (wanted.c_cflag & framing) || IsPtySlave(fd);
}

bool ModemLine(int fd, int bit, bool on) {
  int bits = bit;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

}  // namespace

std::string PortDevicePath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  return "/dev/" + name;
}

std::string SystemErrorText(int code) { return std::system_category().message(code); }

struct SerialPort::Impl {
  int fd = -1;
  int wake = -1;  // eventfd: readable while a cancel is pending
  std::uint32_t flags = 1;
  std::atomic<bool> cancelled{false};
  mutable std::atomic<int> lastError{0};

  void Fail(int code) const { lastError.store(code, std::memory_order_relaxed); }

  // Waits for `events` on the port. 1 ready, 0 time-out or cancel, -1 error.
  int Wait(short events, Clock::time_point deadline, short* revents) {
    for (;;) {
      // Once cancelled, a call still takes what the driver has at once but
      // never waits.
      const bool stop = cancelled.load(std::memory_order_acquire);
      pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
      const int n = poll(fds, stop ? 1 : 2, stop ? 0 : MillisLeft(deadline));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
        return -1;
      }
      if (n == 0) return 0;
      if (fds[1].revents != 0) return 0;
      *revents = fds[0].revents;
      return 1;
    }
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {
  impl_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPort::~SerialPort() {
  Close();
  if (impl_->wake >= 0) ::close(impl_->wake);
}

bool SerialPort::Open(const std::string& path) {
  Close();
  if (path.empty()) {
    impl_->Fail(ENOENT);
    return false;
  }
  // Without its wake-up descriptor a port could not be cancelled.
  if (impl_->wake < 0) impl_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wake < 0) {
    impl_->Fail(errno);
    return false;
  }
  // Only a serial tty is opened at all: what else a name leads to may act on its opening.
  const detail::TtyExamination tty = detail::ExamineTty(path);
  if (!tty.serial) {
    impl_->Fail(tty.code);
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    impl_->Fail(errno);
    return false;
  }
  // The name may have been pointed elsewhere between the look and the opening.
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != tty.device) {
    ::close(fd);
    impl_->Fail(ENOTTY);
    return false;
  }
  // TIOCEXCL keeps other users out but not root; the lock catches any second
  // opener that plays by the same rules, in this process or another.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    impl_->Fail(code);
    return false;
  }
  termios tio{};
  if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
    const int code = errno != 0 ? errno : ENOTTY;
    ::close(fd);
    impl_->Fail(code);
    return false;
  }
  ioctl(fd, TIOCEXCL);
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int code = errno;
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    impl_->Fail(code);
    return false;
  }
  detail::RequestLowLatency(fd);
  impl_->fd = fd;
  impl_->flags = 1;
  impl_->lastError = 0;
  return true;
}

void SerialPort::Close() {
  if (impl_->fd < 0) return;
  // The exclusive mark belongs to the tty, not to this descriptor: lift it, or
  // the next opening fails while someone else still holds the device open.
  ioctl(impl_->fd, TIOCNXCL);
  flock(impl_->fd, LOCK_UN);
  ::close(impl_->fd);
  impl_->fd = -1;
}

bool SerialPort::IsOpen() const { return impl_->fd >= 0; }

bool SerialPort::ApplyLineSettings(const LineSettings& s) {
  const int fd = impl_->fd;
  if (fd < 0) {
    impl_->Fail(EBADF);
    return false;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    impl_->Fail(errno);
    return false;
  }
  if (s.baudRate == 0 || !detail::EncodeLineSettings(s, tio)) {
    impl_->Fail(EINVAL);
    return false;
  }
  // One call for the settings and the speed: a peer never sees the new
  // framing at the old speed.
  if (!detail::SetLineWithExactSpeed(fd, ToFields(tio), s.baudRate)) {
    impl_->Fail(errno);
    return false;
  }
  if (!FramingTaken(fd, tio)) {
    impl_->Fail(EINVAL);
    return false;
  }
  impl_->flags = s.flags;
  // Line control "disable" lowers the line, "enable" raises it, as the driver
  // does when the settings are applied. Lines a device lacks (a pty) are no error.
  const std::uint32_t dtrControl = detail::DtrControl(s.flags);
  const std::uint32_t rtsControl = detail::RtsControl(s.flags);
  if (dtrControl <= 1) ModemLine(fd, TIOCM_DTR, dtrControl == 1);
  if (rtsControl <= 1) ModemLine(fd, TIOCM_RTS, rtsControl == 1);
  return true;
}

std::optional<LineSettings> SerialPort::ReadLineSettings() const {
  const int fd = impl_->fd;
  if (fd < 0) {
    impl_->Fail(EBADF);
    return std::nullopt;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    impl_->Fail(errno);
    return std::nullopt;
  }
  LineSettings s;
  s.baudRate = detail::GetExactSpeed(fd);
  if (s.baudRate == 0) {
    impl_->Fail(errno);
    return std::nullopt;
  }
  s.flags = impl_->flags;
  detail::DecodeLineSettings(tio, s);
  return s;
}

bool SerialPort::SetBaudRate(std::uint32_t baudRate) {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return false;
  }
  // Speed 0 would hang the line up.
  if (baudRate == 0) {
    impl_->Fail(EINVAL);
    return false;
  }
  if (!detail::SetExactSpeed(impl_->fd, baudRate)) {
    impl_->Fail(errno);
    return false;
  }
  return true;
}

long SerialPort::Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return -1;
  }
  if (maxBytes == 0) return 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    short revents = 0;
    const int w = impl_->Wait(POLLIN, deadline, &revents);
    if (w <= 0) return w;
    const ssize_t n = ::read(impl_->fd, buffer, maxBytes);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if ((revents & (POLLHUP | POLLERR)) != 0) {
        impl_->Fail(EIO);
        return -1;
      }
      continue;
    }
    // End of file on a tty means the far end hung up.
    impl_->Fail(n < 0 ? errno : EIO);
    return -1;
  }
}

long SerialPort::Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return -1;
  }
  const auto deadline = Clock::now() + timeout;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(impl_->fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      impl_->Fail(errno);
      return -1;
    }
    short revents = 0;
    const int w = impl_->Wait(POLLOUT, deadline, &revents);
    if (w < 0) return -1;
    if (w == 0) break;
    if ((revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLOUT) == 0) {
      impl_->Fail(EIO);
      return -1;
    }
  }
  return static_cast<long>(done);
}

bool SerialPort::Drain() {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return false;
  }
  while (tcdrain(impl_->fd) != 0) {
    if (errno != EINTR) {
      impl_->Fail(errno);
      return false;
    }
  }
  return true;
}

bool SerialPort::Purge() {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return false;
  }
  if (tcflush(impl_->fd, TCIOFLUSH) != 0) {
    impl_->Fail(errno);
    return false;
  }
  return true;
}

bool SerialPort::SetDTR(bool on) {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return false;
  }
  if (!ModemLine(impl_->fd, TIOCM_DTR, on)) {
    impl_->Fail(errno);
    return false;
  }
  return true;
}

bool SerialPort::SetRTS(bool on) {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return false;
  }
  if (!ModemLine(impl_->fd, TIOCM_RTS, on)) {
    impl_->Fail(errno);
    return false;
  }
  return true;
}

std::optional<std::uint32_t> SerialPort::ModemStatus() const {
  if (impl_->fd < 0) {
    impl_->Fail(EBADF);
    return std::nullopt;
  }
  int bits = 0;
  if (ioctl(impl_->fd, TIOCMGET, &bits) != 0) {
    impl_->Fail(errno);
    return std::nullopt;
  }
  std::uint32_t status = 0;
  if ((bits & TIOCM_CTS) != 0) status |= kModemCTS;
  if ((bits & TIOCM_DSR) != 0) status |= kModemDSR;
  if ((bits & TIOCM_RNG) != 0) status |= kModemRING;
  if ((bits & TIOCM_CD) != 0) status |= kModemRLSD;
  return status;
}

void SerialPort::Cancel() {
  impl_->cancelled.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  if (impl_->wake >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake, &one, sizeof one);
  }
}

void SerialPort::ClearCancel() {
  impl_->cancelled.store(false, std::memory_order_release);
  std::uint64_t count = 0;
  if (impl_->wake >= 0) {
    [[maybe_unused]] const ssize_t n = ::read(impl_->wake, &count, sizeof count);
  }
}

bool SerialPort::Cancelled() const { return impl_->cancelled.load(std::memory_order_acquire); }

int SerialPort::LastError() const { return impl_->lastError.load(std::memory_order_relaxed); }

}  // namespace varo::serial
