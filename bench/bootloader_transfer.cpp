// Bootloader transfer speed, three rows of the table; within each run both
// sides of a comparison go in turn, who goes first alternating by run:
//  paced-limit  our session to `varo sim --pace` at 115200 baud: the block
//               phase (first block to the last ACK) against the XMODEM limit
//               (blocks x (133 + 1) bytes x 10 bits at the line rate). Goal:
//               at least 90 % of the limit (ratio <= 1.11).
//  paced-sx     our session and lrzsz sx, each to rx behind a relay that
//               carries bytes at 115200 baud: the block phase at the relay
//               (first block to EOT). Goal: ours / sx at most 1.0.
//  unpaced-sx   the same over a plain pty with no pacing, 1 MiB. Goal: <= 1.0.
// Usage: bootloader_transfer [--runs N] [--smoke] [--only ROW]
//   --smoke: one run of each on a few KiB, to show that each side still works.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "bench_row.h"
#include "bootloader/UnitHexTransl.h"
#include "rx_peer.h"
#include "sim_process.h"

using namespace varo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPacedBaud = 115200;

TDataBuf Image(std::size_t n) {
  TDataBuf b(n);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

TDataBuf Padded(TDataBuf b) {
  b.resize((b.size() + 127) / 128 * 128, 0xFF);
  return b;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A session without reset command, as every measurement here runs it.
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
double OursToRx(const TDataBuf& image, int pacedBaud) {
  test::RxPeer rx(std::chrono::milliseconds(100), pacedBaud);
  bootloader::BootloaderSession s;
  const bootloader::FirmwareJob job = Job(rx.PortPath(), kPacedBaud, 5000, image);
  try {
    s.SendFirmware(job);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "our session to rx failed: %s\n", e.what());
    return -1;
  }
  if (rx.Wait(std::chrono::seconds(30)) != 0 || rx.Received() != Padded(image)) {
    std::fprintf(stderr, "rx did not receive our image intact: %s\n", rx.Log().c_str());
    return -1;
  }
  return Seconds(rx.EotAt() - rx.FirstBlockAt());
}

double SxToRx(const TDataBuf& image, int pacedBaud) {
  char tmpl[] = "/tmp/varo-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string file = dir + "/image.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  test::RxPeer rx(std::chrono::milliseconds(0), pacedBaud);
  const int sx = rx.RunSx(file, std::chrono::seconds(300));
  const int status = rx.Wait(std::chrono::seconds(30));
  const bool intact = rx.Received() == Padded(image);
  std::remove(file.c_str());
  rmdir(dir.c_str());
  if (sx != 0 || status != 0 || !intact) {
    std::fprintf(stderr, "sx -> rx failed (sx %d, rx %d, intact %d): %s\n", sx, status, intact, rx.Log().c_str());
    return -1;
  }
  return Seconds(rx.EotAt() - rx.FirstBlockAt());
}

// Our session to the paced simulator: the block phase, or < 0.
double OursToPacedSim(const TDataBuf& image) {
  test::SimProcess sim({"--start-in-bootloader", "--boot-speed", std::to_string(kPacedBaud), "--pace"});
  bootloader::BootloaderSession s;
  Clock::time_point start{}, end{};
  s.SetMessageHook([&](const std::string& t) {
    if (t == "Updating data...") start = Clock::now();
  });
  s.SetProgressHook([&](double v) {
    if (v == 1.0 && end == Clock::time_point{}) end = Clock::now();  // the last block's ACK
  });
  try {
    s.SendFirmware(Job(sim.PortPath(), kPacedBaud, 3000, image));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "session to the paced simulator failed: %s\n", e.what());
    return -1;
  }
  if (sim.ImageReceived() != Padded(image)) {
    std::fprintf(stderr, "the simulator did not receive the image intact\n");
    return -1;
  }
  return Seconds(end - start);
}

// Runs a and b in turn, `runs` times, the first alternating; false on a failure.
template <typename A, typename B>
bool InTurn(int runs, A a, B b, std::vector<double>& as, std::vector<double>& bs) {
  for (int i = 0; i < runs; ++i) {
    const bool aFirst = i % 2 == 0;
    const double x = aFirst ? a() : b();
    const double y = aFirst ? b() : a();
    if (x < 0 || y < 0) return false;
    as.push_back(aFirst ? x : y);
    bs.push_back(aFirst ? y : x);
    std::fprintf(stderr, "  run %d: %.3f s, %.3f s\n", i + 1, as.back(), bs.back());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VARO_BIN_DIR") == nullptr) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 0);
  int runs = 5;
  bool smoke = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
  }
  if (smoke) runs = 1;
  const auto wanted = [&](const char* id) { return only.empty() || only == id; };
  const TDataBuf paced = Image(smoke ? 4 * 1024 : 64 * 1024);
  const TDataBuf unpaced = Image(smoke ? 16 * 1024 : 1024 * 1024);

  if (wanted("paced-limit")) {
    bench::Row r{"paced-limit", "paced 115200 block phase", "s", {}, "XMODEM limit", {}, 1 / 0.9, ""};
    const double limit = static_cast<double>(paced.size() / 128) * (133 + 1) * 10 / kPacedBaud;
    for (int i = 0; i < runs; ++i) {
      const double t = OursToPacedSim(paced);
      if (t < 0) return 1;
      r.ours.push_back(t);
      r.peer.push_back(limit);
    }
    r.note = std::to_string(paced.size() / 1024) + " KiB to varo sim --pace";
    bench::PrintRow(r);
  }
  if (wanted("paced-sx")) {
    bench::Row r{"paced-sx", "paced 115200 block phase", "s", {}, "sx to rx", {}, 1.0, ""};
    if (!InTurn(runs, [&] { return OursToRx(paced, kPacedBaud); }, [&] { return SxToRx(paced, kPacedBaud); },
                r.ours, r.peer))
      return 1;
    r.note = std::to_string(paced.size() / 1024) + " KiB to rx over a 115200-baud relay";
    bench::PrintRow(r);
  }
  if (wanted("unpaced-sx")) {
    bench::Row r{"unpaced-sx", "unpaced block phase", "s", {}, "sx to rx", {}, 1.0, ""};
    if (!InTurn(runs, [&] { return OursToRx(unpaced, 0); }, [&] { return SxToRx(unpaced, 0); }, r.ours, r.peer))
      return 1;
    r.note = std::to_string(unpaced.size() / 1024) + " KiB to rx over a pty";
    bench::PrintRow(r);
  }
  return 0;
}
