#include "rx_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varo::test {

namespace {
constexpr std::uint8_t kSOH = 0x01, kEOT = 0x04, kACK = 0x06;
constexpr char kOutName[] = "out.bin";

void MakeRaw(const std::string& tty) {
  const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
  }
  ::close(fd);
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}
}  // namespace

RxPeer::RxPeer(std::chrono::milliseconds readyPeriod, int pacedBaud)
    : readyPeriod_(readyPeriod), pacedBaud_(pacedBaud) {
  char tmpl[] = "/tmp/varo-rx-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  // The sender's side starts raw, so nothing the relay writes early is echoed.
  MakeRaw(front_.SlavePath());
  // A fresh pty says 50 baud, and rx sizes its waits by the line speed.
  MakeRaw(back_.SlavePath());
  // rx empties its input right after each answer it writes; packet mode tells
  // the relay when that happened (see Relay).
  int on = 1;
  if (ioctl(back_.MasterFd(), TIOCPKT, &on) != 0) throw std::runtime_error("TIOCPKT failed");
  // rx refuses absolute output names: it runs in its folder with a relative one.
  rx_ = Spawn({"rx", "-c", "-b", kOutName}, back_.SlavePath(), dir_);
  relay_ = std::thread([this] { Relay(); });
}

RxPeer::~RxPeer() {
  stop_ = true;
  relay_.join();
  if (rxStatus_ == kRunning) WaitChild(rx_, std::chrono::milliseconds(0));
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

pid_t RxPeer::Spawn(const std::vector<std::string>& argv, const std::string& tty, const std::string& dir) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string log = dir_ + "/" + argv[0] + ".log";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(err, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int RxPeer::RunSx(const std::string& file, std::chrono::milliseconds timeout) {
  const pid_t pid = Spawn({"sx", "-b", file}, front_.SlavePath(), dir_);
  return WaitChild(pid, timeout);
}

int RxPeer::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(statusMutex_);
  statusChanged_.wait_for(lock, timeout, [&] { return rxStatus_ != kRunning; });
  return rxStatus_ == kRunning ? -1 : rxStatus_.load();
}

std::vector<std::uint8_t> RxPeer::Received() const {
  std::ifstream in(dir_ + "/" + kOutName, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string RxPeer::Log() const {
  std::ifstream in(dir_ + "/rx.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RxPeer::Relay() {
  using Clock = std::chrono::steady_clock;
  const bool shape = readyPeriod_.count() > 0;
  bool sawReady = false, started = false, eotSent = false, closed = false;
  std::size_t blockLeft = 0;
  auto nextReady = Clock::now();
  // When the paced line towards rx is free again.
  auto lineFree = Clock::now();
  const auto byteTime = std::chrono::nanoseconds(pacedBaud_ > 0 ? 10'000'000'000LL / pacedBaud_ : 0);
  // rx writes its answer (C, ACK, NAK) and only then flushes its input. Over
  // a pty a sender's next block can land in between and be thrown away; rx
  // then waits 5 s for a block that never comes and NAKs. So rx's answers are
  // held here until its flush has happened. The master reports a flush as a
  // status packet, and reports it before data still queued, so a flush may be
  // read just ahead of the answer it follows.
  std::vector<std::uint8_t> held;
  bool holding = false, flushAhead = false;
  Clock::time_point heldSince{};
  bool eotAcked = false;
  const auto release = [&] {
    if (eotSent && std::find(held.begin(), held.end(), kACK) != held.end()) eotAcked = true;
    WriteAll(front_.MasterFd(), held.data(), held.size());
    held.clear();
    holding = false;
  };
  std::uint8_t buf[8192];
  const auto closeText = [&] {
    if (!shape || closed) return;
    static const char kClosing[] = "update success.";
    WriteAll(front_.MasterFd(), reinterpret_cast<const std::uint8_t*>(kClosing), sizeof kClosing - 1);
    closed = true;
  };
  while (!stop_) {
    if (rxStatus_ == kRunning) {
      int status = 0;
      if (waitpid(rx_, &status, WNOHANG) == rx_) {
        {
          std::lock_guard<std::mutex> lock(statusMutex_);
          rxStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        statusChanged_.notify_all();
        if (holding) release();
        // rx flushes its output as it exits and can take the ACK of the EOT
        // with it; it ends well only after sending that ACK, so repeat it.
        if (rxStatus_ == 0 && eotSent && !eotAcked) {
          const std::uint8_t ack = kACK;
          WriteAll(front_.MasterFd(), &ack, 1);
        }
      }
    }
    const auto now = Clock::now();
    // A receiver that never flushes must not stall the line for good.
    if (holding && now - heldSince > std::chrono::milliseconds(500)) release();
    int wait = holding ? 5 : 20;
    if (shape && sawReady && !started) {
      if (now >= nextReady) {
        const std::uint8_t c = 'C';
        WriteAll(front_.MasterFd(), &c, 1);
        nextReady = now + readyPeriod_;
      }
      wait = std::min(wait, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextReady - now).count()) + 1);
    }
    pollfd p[2] = {{back_.MasterFd(), POLLIN | POLLPRI, 0}, {front_.MasterFd(), POLLIN, 0}};
    if (poll(p, 2, wait) <= 0) continue;
    if (p[0].revents & (POLLIN | POLLPRI)) {
      const ssize_t n = ::read(back_.MasterFd(), buf, sizeof buf);
      if (n == 1 && buf[0] != TIOCPKT_DATA) {
        if (buf[0] & TIOCPKT_FLUSHREAD) {
          if (holding) release();
          else flushAhead = true;
        }
      } else if (n > 1) {
        for (ssize_t i = 1; i < n; ++i) {
          if (!started && buf[i] == 'C' && !sawReady) {
            sawReady = true;
            nextReady = Clock::now() + readyPeriod_;
          }
        }
        if (!holding) heldSince = Clock::now();
        held.insert(held.end(), buf + 1, buf + n);
        holding = true;
        if (flushAhead) {
          flushAhead = false;
          release();
        }
      }
    }
    if (p[1].revents & POLLIN) {
      const ssize_t n = ::read(front_.MasterFd(), buf, sizeof buf);
      std::vector<std::uint8_t> pass;
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint8_t b = buf[i];
        if (blockLeft > 0) {
          --blockLeft;
        } else if (b == kSOH) {
          if (!started) firstBlockAt_ = Clock::now();
          started = true;
          blockLeft = 132;
        } else if (b == kEOT) {
          if (!eotSent) eotAt_ = Clock::now();
          started = eotSent = true;
        } else if (!started) {
          continue;  // what a sender says before its first block is not for rx
        }
        pass.push_back(b);
      }
      // A flush seen before this point was for an earlier answer.
      if (!pass.empty()) flushAhead = false;
      if (pacedBaud_ > 0 && !pass.empty()) {
        // The bytes arrive once the line has carried the last of them.
        lineFree = std::max(lineFree, Clock::now()) + byteTime * static_cast<long>(pass.size());
        std::this_thread::sleep_until(lineFree);
      }
      WriteAll(back_.MasterFd(), pass.data(), pass.size());
      if (eotSent) closeText();
    }
  }
}

}  // namespace varo::test
