#include "sim/sim_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <ostream>
#include <stdexcept>

#include "sim/sim_bootloader.h"
#include "sim/sim_firmware.h"
#include "sim/sim_pty.h"
#include "sim/sim_uart.h"

namespace varo::sim {

namespace {

int g_signalPipe[2] = {-1, -1};

// How long after its report a restarting device still answers a repeated EOT.
constexpr auto kReportRepeatSpan = std::chrono::seconds(2);
// The line is looked at this often while nothing else wakes the simulator, so
// that a change is seen near the moment it was made.
constexpr auto kLinePeriod = std::chrono::milliseconds(2);
// The least a program leaves between its last byte and a new line speed. A
// look this much older than the bytes read cannot tell whether they came
// before the new speed or after it.
constexpr auto kLineChangeMargin = std::chrono::milliseconds(10);

extern "C" void OnSignal(int signo) {
  const int saved = errno;
  const char c = static_cast<char>(signo);
  [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &c, 1);
  errno = saved;
}

bool InstallSignals() {
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
    if (sigaction(s, &sa, nullptr) != 0) return false;
  signal(SIGPIPE, SIG_IGN);
  return true;
}

class Device {
 public:
  Device(const SimOptions& options, std::ostream& err)
      : options_(options),
        err_(err),
        pty_(SimPtyConfig{options.pace, options.silent, options.corrupt, options.seed, options.speed}),
        firmware_(options_, state_, pty_),
        bootloader_(options_, state_, pty_),
        heardRng_(options.seed ^ 0x9E3779B97F4A7C15ull) {
    state_.port = pty_.SlavePath();
    state_.imagePath = !options.imageOut.empty() ? options.imageOut
                       : !options.statePath.empty() ? options.statePath + ".image"
                                                    : std::string();
    if (options_.strictSpeed) pty_.SetDeviceSpeed([this] { return DeviceSpeed(); });
    NoteLine();
    if (options.startInBootloader) bootloader_.Start(Clock::now());
  }

  const std::string& Port() const { return pty_.SlavePath(); }
  void SaveState() {
    state_.bytesCorrupted = pty_.BytesCorrupted();
    if (!WriteStateFiles(state_, options_.statePath) && options_.verbose)
      err_ << "sim: cannot write the state to " << options_.statePath << "\n";
  }
  int Serve();

 private:
  // The device behind the port is pulled and another one plugged in: silence
  // first, then a fresh device.
  void BeginSwap(TimePoint now) {
    swapEnd_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.swapSilenceSec));
    pty_.SetMuted(true);
    state_.present = false;
    if (options_.verbose) err_ << "sim: device pulled\n";
  }
  void EndSwap(TimePoint now) {
    swapEnd_.reset();
    pty_.SetMuted(false);
    state_.present = true;
    state_.bootloader = false;
    firmware_.PowerOn();
    ++state_.swaps;
    if (options_.startInBootloader) bootloader_.Start(now);
    NoteLine();
    if (options_.verbose) err_ << "sim: a fresh device answers\n";
  }

  void NoteLine() {
    lookedAt_ = Clock::now();
    pty_.RefreshLine();
    state_.line = pty_.Line();
    if (state_.linesSeen.empty() || !(state_.linesSeen.back() == state_.line)) {
      state_.linesSeen.push_back(state_.line);
      if (options_.verbose) err_ << "sim: line " << state_.line.speed << " baud, parity "
                                 << int(state_.line.parity) << "\n";
    }
  }
  // Only the speed counts: a pty drops the parity the program asks for, so
  // it cannot be modelled here.
  std::uint32_t DeviceSpeed() const { return state_.bootloader ? options_.bootSpeed : options_.speed; }
  void OnInput(const std::vector<std::uint8_t>& bytes, TimePoint now, const LineSettings& before,
               TimePoint lookedAt);
  std::uint32_t SpeedHeard(TimePoint now, const LineSettings& before, TimePoint lookedAt) const;
  void CorruptHeard(std::vector<std::uint8_t>& bytes) {
    if (options_.corruptIn <= 0.0) return;
    for (std::uint8_t& b : bytes)
      if (std::uniform_real_distribution<double>(0.0, 1.0)(heardRng_) < options_.corruptIn) {
        b = static_cast<std::uint8_t>(b ^ std::uniform_int_distribution<int>(1, 255)(heardRng_));
        ++state_.bytesCorruptedIn;
      }
  }
  std::optional<TimePoint> NextDeadline() const;

  const SimOptions& options_;
  std::ostream& err_;
  SimState state_;
  SimPty pty_;
  SimFirmware firmware_;
  SimBootloader bootloader_;
  std::optional<TimePoint> swapEnd_;  // set while swapping
  std::optional<TimePoint> reportRepeatsUntil_;  // a repeated EOT still gets the report
  TimePoint lookedAt_{};  // when the line was last read
  std::mt19937_64 heardRng_;
};

// The speed the program's bytes were sent at. Normally the one in force when
// they were read: a program that changes it at once after writing (before the
// simulator wakes) is judged by the new one. A simulator that woke late (a
// loaded machine) may find a new speed that a program set only after its bytes
// had left, as before a reset; a real UART heard them at its own speed if any
// speed of that span was it. A late look cannot tell which speeds the span
// held (the program may have gone to the device's speed and back unseen), so
// it gives the program the benefit of the doubt.
std::uint32_t Device::SpeedHeard(TimePoint now, const LineSettings& before, TimePoint lookedAt) const {
  const bool late = now - lookedAt > kLineChangeMargin;
  const bool unsure = late && (before.speed != state_.line.speed || state_.line.speed != DeviceSpeed());
  return unsure ? DeviceSpeed() : state_.line.speed;
}

void Device::OnInput(const std::vector<std::uint8_t>& sent, TimePoint now, const LineSettings& before,
                     TimePoint lookedAt) {
  // The program's bytes at its line speed, as the device's UART hears them.
  const std::uint32_t sentAt = options_.strictSpeed ? SpeedHeard(now, before, lookedAt) : state_.line.speed;
  std::vector<std::uint8_t> bytes = options_.strictSpeed ? HeardAtSpeed(sent, sentAt, DeviceSpeed()) : sent;
  // A test host times a hot-plug to the program's first byte by this line.
  if (options_.verbose && state_.bytesRead == 0 && !sent.empty()) err_ << "sim: first byte\n";
  CorruptHeard(bytes);
  state_.bytesRead += sent.size();
  state_.bytesHeard += bytes.size();
  if (bytes.empty() || swapEnd_) return;
  std::span<const std::uint8_t> rest(bytes);
  if (state_.bootloader) {
    if (bootloader_.OnBytes(rest, now) == SimBootloader::Result::kFinished) {
      if (options_.verbose) err_ << "sim: update " << state_.outcome << ", firmware runs\n";
      firmware_.Restart();
      NoteLine();
      reportRepeatsUntil_ = now + kReportRepeatSpan;
    }
    return;
  }
  const bool onlyEot = std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == kEOT; });
  if (reportRepeatsUntil_ && now < *reportRepeatsUntil_ && onlyEot) {
    bootloader_.RepeatReport(now);
    return;
  }
  reportRepeatsUntil_.reset();
  if (firmware_.OnBytes(rest, now) == SimFirmware::Result::kReset) {
    if (state_.resetLine) state_.resetLine->speed = sentAt;  // the line it was heard on
    if (options_.verbose) err_ << "sim: reset command, bootloader starts\n";
    bootloader_.Start(now);
    NoteLine();
  }
}

std::optional<TimePoint> Device::NextDeadline() const {
  if (swapEnd_) return swapEnd_;
  std::optional<TimePoint> next = pty_.NextDue();
  const auto mode = state_.bootloader ? bootloader_.NextDeadline() : firmware_.NextDeadline();
  if (mode && (!next || *mode < *next)) next = mode;
  if (options_.strictSpeed) {
    const TimePoint look = lookedAt_ + kLinePeriod;
    if (!next || look < *next) next = look;
  }
  return next;
}

int Device::Serve() {
  const bool limited = options_.timeoutSec > 0;
  const TimePoint end = limited ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(options_.timeoutSec))
                                : TimePoint::max();
  for (;;) {
    TimePoint now = Clock::now();
    NoteLine();
    if (swapEnd_ && now >= *swapEnd_) EndSwap(now);
    if (swapEnd_) {
      // nothing runs while no device is there
    } else if (state_.bootloader) {
      bootloader_.OnTick(now);
    } else {
      firmware_.OnTick(now);
    }
    pty_.Flush(now);
    if (now >= end) {
      SaveState();
      return 0;
    }

    std::optional<TimePoint> wake = NextDeadline();
    if (limited && (!wake || end < *wake)) wake = end;
    timespec ts{};
    timespec* tsp = nullptr;
    if (wake) {
      const auto left = std::max(Clock::duration::zero(), *wake - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      tsp = &ts;
    }
    pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {pty_.MasterFd(), POLLIN, 0}};
    if (pty_.WantsWrite()) fds[1].events |= POLLOUT;
    const nfds_t count = pty_.Open() ? 2 : 1;
    const int r = ppoll(fds, count, tsp, nullptr);
    if (r < 0 && errno != EINTR) return 1;
    if (r <= 0) continue;

    if (fds[0].revents & POLLIN) {
      char signals[16];
      const ssize_t n = read(g_signalPipe[0], signals, sizeof signals);
      for (ssize_t i = 0; i < n; ++i) {
        if (signals[i] == SIGUSR2) {
          BeginSwap(Clock::now());
          continue;
        }
        SaveState();
        if (signals[i] != SIGUSR1) return 0;
      }
    }
    if (count > 1 && (fds[1].revents & POLLIN)) {
      const LineSettings before = state_.line;
      const TimePoint lookedAt = lookedAt_;
      const auto bytes = pty_.Receive();
      if (!bytes.empty()) {
        NoteLine();
        OnInput(bytes, Clock::now(), before, lookedAt);
      }
    }
  }
}

}  // namespace

// The link that plugs the device into a slot; removed with the device, unless
// something else has taken its place meanwhile.
class SlotLink {
 public:
  SlotLink(const std::string& link, const std::string& target) : link_(link), target_(target) {
    if (link_.empty()) return;
    std::error_code ec;
    std::filesystem::create_symlink(target_, link_, ec);
    if (ec) throw std::runtime_error("cannot make the link " + link_ + ": " + ec.message());
  }
  ~SlotLink() {
    if (link_.empty()) return;
    std::error_code ec;
    if (std::filesystem::read_symlink(link_, ec) == target_ && !ec) std::filesystem::remove(link_, ec);
  }
  SlotLink(const SlotLink&) = delete;
  SlotLink& operator=(const SlotLink&) = delete;

 private:
  std::string link_;
  std::filesystem::path target_;
};

int RunSimulator(const SimOptions& options, std::ostream& out, std::ostream& err) {
  if (!InstallSignals()) {
    err << "sim: cannot install signal handlers\n";
    return 1;
  }
  try {
    Device device(options, err);
    device.SaveState();
    const SlotLink link(options.linkPath, device.Port());
    out << device.Port() << std::endl;  // first line: the path to open; flushed
    // A person who started it by hand learns it is up and how to end it.
    err << "sim: ready: " << options.ident << " at " << device.Port()
        << (options.linkPath.empty() ? std::string() : " (and " + options.linkPath + ")")
        << "; Ctrl+C or kill " << getpid() << " stops it" << std::endl;
    return device.Serve();
  } catch (const std::exception& e) {
    err << "sim: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace varo::sim
