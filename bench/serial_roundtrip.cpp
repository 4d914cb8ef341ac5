// Request/reply round trips through tRSTerminal over a pseudo-terminal,
// unpaced: what the terminal itself adds to a reply's latency.
//
//   serial_roundtrip [--count N] [--peer echo|sim|both] [--varo PATH]
//
// "echo": a thread on the pty's far end answers every frame with a fixed
// value frame. "sim": the device simulator (`varo sim`) answers a read of
// register 2. Prints median, 95th percentile, mean and worst per peer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComPort31.h"
#include "serial/frame_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using varo::serial::tRSTerminal;

// The register terminal's own settings for its line.
constexpr std::uint32_t kReadTimeOutMs = 30;
// The write timeout is twice the read timeout; both go to SetTimeOut before any frame is sent.
constexpr std::uint32_t kWriteTimeOutMs = 60;
constexpr std::int32_t kReadBufferLength = 8;
constexpr std::int32_t kReplyTimeOutMs = 500;
// The request's payload, written as exactly 2 bytes by each round trip in Run.
const std::vector<std::uint8_t> kReadSerialRequest = {0x08, 0x02};

// Only successful round trips add a sample to us, in microseconds, so us.size() equals ok.
struct Stats {
  std::size_t ok = 0;
  std::size_t failed = 0;
  std::vector<double> us;
};

// Opens the port and times count round trips; if the terminal fails to open, it returns empty
// Stats, which Print reports as no replies.
Stats Run(const std::string& port, int count) {
  Stats s;
  varo::serial::tComParam param = varo::serial::DefaultDeviceComParam;
  param.Name = port;
  tRSTerminal term(param, false);
  if (!term.Initialized()) {
    std::fprintf(stderr, "%s\n", term.ErrorMSG().c_str());
    return s;
  }
  term.SetTimeOut(kReadTimeOutMs, kWriteTimeOutMs);
  term.SetMaxReadBufferLength(kReadBufferLength);
  // Drops bytes left on the line so the first reply read is not a stale one.
  term.Purge();
  std::uint8_t reply[600];
  for (int i = 0; i < count; ++i) {
    std::uint8_t sum = 0;
    std::int32_t received = 0;
    const auto start = Clock::now();
    // The first call only writes (no reply buffer); the second only reads. The timed span covers
    // both, and a failed write skips the read and counts as failed.
    const bool sent = term.WriteReadFrame(kReadSerialRequest.data(), 2, nullptr, 0, kReplyTimeOutMs, sum, received);
    const bool got = sent && term.WriteReadFrame(nullptr, 0, reply, sizeof reply, kReplyTimeOutMs, sum, received);
    const auto stop = Clock::now();
    if (got) {
      ++s.ok;
      s.us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    } else {
      ++s.failed;
    }
  }
  return s;
}

// False when a round trip failed.
bool Print(const char* peer, Stats s) {
  if (s.us.empty()) {
    std::printf("%-5s no replies (%zu failed)\n", peer, s.failed);
    return false;
  }
  std::sort(s.us.begin(), s.us.end());
  // Takes the sample at index floor(q*n), clamped to the last. With n=2000, p95 is index 1900 and
  // the median is index 1000; with n=1, both are index 0.
  const auto at = [&](double q) { return s.us[std::min(s.us.size() - 1, static_cast<std::size_t>(q * s.us.size()))]; };
  double mean = 0;
  for (double v : s.us) mean += v;
  mean /= static_cast<double>(s.us.size());
  std::printf("%-5s round trips %zu (failed %zu)  median %.3f ms  p95 %.3f ms  mean %.3f ms  worst %.3f ms\n", peer,
              s.ok, s.failed, at(0.5) / 1000, at(0.95) / 1000, mean / 1000, s.us.back() / 1000);
  // Even with some replies, any failed round trip makes the result false.
  return s.failed == 0;
}

// A far end that answers each request frame with a value frame.
class EchoPeer {
 public:
  // If any step fails, path_ stays empty and no thread starts, so Run cannot open the port.
  EchoPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    // Holding the slave open keeps the master's reads from failing while the terminal has not yet
    // opened it, which would end Serve.
    keeper_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EchoPeer() {
    // Serve checks stop_ at least every 50 ms, so join returns soon after.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (keeper_ >= 0) close(keeper_);
    if (master_ >= 0) close(master_);
  }
  const std::string& Path() const { return path_; }

 private:
  void Serve() {
    const std::vector<std::uint8_t> value = {0x07, 0x02, 0x03, 0x2A, 0x00};
    // The reply is encoded once and written unchanged for every request.
    const auto frame = varo::wire::EncodeFrame(value);
    std::uint8_t buf[256];
    std::uint8_t data[600];
    varo::wire::FrameReceiver rx(data, sizeof data);
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        // A reply goes out only when Ended() also holds; the receiver is reset either way for the
        // next frame.
        if (rx.Push(buf[i])) {
          if (rx.Ended() && write(master_, frame.data(), frame.size()) < 0) return;
          rx.Reset();
        }
      }
    }
  }
  int master_ = -1;
  int keeper_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The simulator as a child process; its first output line is the port path.
class SimPeer {
 public:
  explicit SimPeer(const std::string& varo) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    // In the child, stdout becomes the pipe so the simulator's first line reaches the parent.
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      // The terminal's line runs at 115200; the simulator hears only its own speed.
      execl(varo.c_str(), varo.c_str(), "sim", "--serial", "42", "--speed", "115200", "--timeout", "600",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    path_ = line;
  }
  ~SimPeer() {
    if (pid_ > 0) {
      // SIGTERM and then waitpid, so the child is reaped and not left behind.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Path() const { return path_; }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

std::string DefaultVaro() {
  std::error_code ec;
  // Looks for varo beside this executable and falls back to a bare "varo", which main then checks
  // relative to the working directory.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "varo" : (self.parent_path() / "varo").string();
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000;
  std::string peer = "both";
  std::string varo = DefaultVaro();
  // Arguments are read as flag/value pairs; an unknown flag skips its value and a trailing lone
  // flag is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--count") count = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--peer") peer = argv[i + 1];
    else if (a == "--varo") varo = argv[i + 1];
  }
  bool ok = true;
  if (peer == "echo" || peer == "both") {
    // Scoped so the echo thread and pty close before the simulator run starts.
    EchoPeer echo;
    ok &= Print("echo", Run(echo.Path(), count));
  }
  if (peer == "sim" || peer == "both") {
    if (!std::filesystem::exists(varo)) {
      std::printf("sim   failed: %s not found\n", varo.c_str());
      ok = false;
    } else {
      SimPeer sim(varo);
      if (sim.Path().empty()) {
        std::printf("sim   failed: the simulator printed no port\n");
        ok = false;
      } else {
        ok &= Print("sim", Run(sim.Path(), count));
      }
    }
  }
  return ok ? 0 : 1;
}
