// Bootloader transfer speed.
//  (a) One 1 MiB image to lrzsz rx over a pty: our session and sx, taking
//      turns, through the same relay; the block phase (first block to EOT at
//      the relay) of each, median of several runs. Target: ours / sx at most
//      1.0.
//  (b) `varo sim --pace` at 115200 baud, 256 KiB: the block phase against the
//      XMODEM limit (blocks x (133 + 1) bytes x 10 bits at the line rate).
//      Target: at least 90 % of the limit.
// Usage: bootloader_transfer [a|b] [runs for a]   (both, 7 runs by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "bootloader/UnitHexTransl.h"
#include "rx_peer.h"
#include "sim_process.h"

using namespace varo;
using Clock = std::chrono::steady_clock;

namespace {

TDataBuf Image(std::size_t n) {
  TDataBuf b(n);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A session without reset command, as both measurements run it.
bootloader::FirmwareJob Job(const std::string& port, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                            const TDataBuf& image) {
  bootloader::FirmwareJob job;
  job.portName = port;
  job.bootSpeed = bootSpeed;
  job.bootTimeoutMs = bootTimeoutMs;
  job.frameTimeoutMs = 1000;
  job.image = image;
  job.deviceSettings = bootloader::LoaderDCB(9600);
  return job;
}

// One transfer of our session to rx: the block phase in seconds, or < 0.
double OursToRx(const TDataBuf& image, const TDataBuf& expected) {
  test::RxPeer rx;
  bootloader::BootloaderSession s;
  int repeats = 0;
  s.SetMessageHook([&](const std::string& t) { repeats += t == "repeat " ? 1 : 0; });
  const bootloader::FirmwareJob job = Job(rx.PortPath(), 115200, 5000, image);
  try {
    s.SendFirmware(job);
  } catch (const std::exception& e) {
    std::printf("our session failed: %s\n", e.what());
    return -1;
  }
  if (rx.Wait(std::chrono::seconds(30)) != 0 || rx.Received() != expected) {
    std::printf("rx did not receive our image intact\n");
    return -1;
  }
  const double t = Seconds(rx.EotAt() - rx.FirstBlockAt());
  std::printf("  our session: %.3f s (%d resends)\n", t, repeats);
  return t;
}

double SxToRx(const TDataBuf& image, const TDataBuf& expected) {
  char tmpl[] = "/tmp/varo-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string file = dir + "/image.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  test::RxPeer rx(std::chrono::milliseconds(0));
  const int sx = rx.RunSx(file, std::chrono::seconds(120));
  const int status = rx.Wait(std::chrono::seconds(30));
  const bool intact = rx.Received() == expected;
  std::remove(file.c_str());
  rmdir(dir.c_str());
  if (sx != 0 || status != 0 || !intact) {
    std::printf("sx -> rx failed (sx %d, rx %d, intact %d)\n", sx, status, intact);
    return -1;
  }
  const double t = Seconds(rx.EotAt() - rx.FirstBlockAt());
  std::printf("  sx:          %.3f s\n", t);
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int CompareWithSx(int runs) {
  const std::size_t size = 1 << 20;
  const TDataBuf image = Image(size);
  TDataBuf expected = image;
  expected.resize((size + 127) / 128 * 128, 0xFF);
  std::vector<double> ours, theirs;
  for (int i = 0; i < runs; ++i) {
    // Who goes first alternates, so neither always meets a warm or a cold machine.
    const bool oursFirst = i % 2 == 0;
    const double a = oursFirst ? OursToRx(image, expected) : SxToRx(image, expected);
    const double b = oursFirst ? SxToRx(image, expected) : OursToRx(image, expected);
    if (a < 0 || b < 0) return 1;
    ours.push_back(oursFirst ? a : b);
    theirs.push_back(oursFirst ? b : a);
  }
  const double o = Median(ours), t = Median(theirs);
  const double ratio = o / t;
  std::printf("(a) 1 MiB to rx over a pty, block phase, median of %d: our session %.3f s, sx %.3f s, ratio %.2f "
              "(target <= 1.0: %s)\n",
              runs, o, t, ratio, ratio <= 1.0 ? "met" : "MISSED");
  return 0;
}

int PacedSimulator() {
  const std::size_t size = 256 * 1024;
  const int speed = 115200;
  const TDataBuf image = Image(size);
  test::SimProcess sim({"--start-in-bootloader", "--boot-speed", std::to_string(speed), "--pace"});
  bootloader::BootloaderSession s;
  Clock::time_point start{}, end{};
  s.SetMessageHook([&](const std::string& t) {
    if (t == "Updating data...") start = Clock::now();
  });
  s.SetProgressHook([&](double v) {
    if (v == 1.0 && end == Clock::time_point{}) end = Clock::now();  // the last block's ACK
  });
  const bootloader::FirmwareJob job = Job(sim.PortPath(), speed, 3000, image);
  try {
    s.SendFirmware(job);
  } catch (const std::exception& e) {
    std::printf("session failed: %s\n", e.what());
    return 1;
  }
  if (sim.ImageReceived() != image) {
    std::printf("the simulator did not receive the image intact\n");
    return 1;
  }
  const double blocks = static_cast<double>(size / 128);
  const double limit = blocks * (133 + 1) * 10 / speed;
  const double actual = Seconds(end - start);
  std::printf("(b) 256 KiB to varo sim --pace at %d baud: block phase %.3f s, XMODEM limit %.3f s, %.1f %% of the "
              "limit (target >= 90 %%: %s)\n",
              speed, actual, limit, 100 * limit / actual, limit / actual >= 0.9 ? "met" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VARO_BIN_DIR") == nullptr) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 0);
  const std::string which = argc > 1 ? argv[1] : "ab";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  int rc = 0;
  if (which.find('a') != std::string::npos) rc |= CompareWithSx(runs);
  if (which.find('b') != std::string::npos) rc |= PacedSimulator();
  return rc;
}
