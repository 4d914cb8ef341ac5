// Updates over a noisy line: the simulator garbles each byte with probability
// 0.1 % both ways (--corrupt, --corrupt-in), a fresh seed for every update.
// Our session and lrzsz sx each send the same image to the same line, in turn
// within each run, who goes first alternating. Three rows:
//  noisy-failed      our failed updates (%) against the limit of 1 % (goal:
//                    at least 99 % succeed).
//  noisy-sx          our failed updates (%) beside sx's over the same line.
//  noisy-added-time  our median update over the noisy line against ours over
//                    a clean one: what the resends cost.
// A false success (a claimed update whose image is not whole) or a hang (an
// update still running after two minutes) fails the benchmark, whatever the
// figures.
// Usage: noisy_line [--runs N] [--count UPDATES] [--smoke]
//   UPDATES in all per side (default 100), split evenly over the runs;
//   --smoke: one run of 4 updates per side.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_row.h"
#include "bootloader/UnitHexTransl.h"
#include "child_wait.h"
#include "sim_process.h"

using namespace varo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kNoise = "0.001";
constexpr auto kHang = std::chrono::minutes(2);
constexpr std::size_t kImageSize = 128 * 64;

TDataBuf Image() {
  TDataBuf b(kImageSize);
  std::uint32_t x = 4711;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

enum class Verdict { kUpdated, kFailed, kFalseSuccess, kHang };

struct Tally {
  int updated = 0, failed = 0, falseSuccess = 0, hangs = 0;
  std::vector<double> seconds;  // of each successful update
  void Add(Verdict v, double s) {
    switch (v) {
      case Verdict::kUpdated: ++updated; seconds.push_back(s); break;
      case Verdict::kFailed: ++failed; break;
      case Verdict::kFalseSuccess: ++falseSuccess; break;
      case Verdict::kHang: ++hangs; break;
    }
  }
  int Count() const { return updated + failed + falseSuccess + hangs; }
  double FailedPercent() const { return Count() ? 100.0 * (Count() - updated) / Count() : 0.0; }
};

std::vector<std::string> SimArgs(bool noisy, int seed) {
  // sx keeps the pty's own speed: this device hears any speed.
  std::vector<std::string> a = {"--start-in-bootloader", "--any-speed", "--seed", std::to_string(seed)};
  if (noisy) a.insert(a.end(), {"--corrupt", kNoise, "--corrupt-in", kNoise});
  return a;
}

// A simulator that could not start (a busy machine) is no verdict on either
// sender: it is started again.
std::unique_ptr<test::SimProcess> StartSim(const std::vector<std::string>& args) {
  for (int attempt = 1;; ++attempt) {
    try {
      return std::make_unique<test::SimProcess>(args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "simulator start %d failed: %s\n", attempt, e.what());
      if (attempt == 3) throw;
    }
  }
}

// The device holds the image whole when it says so and its bytes are the image's (the padding aside).
bool HoldsImage(test::SimProcess& sim, const TDataBuf& image) {
  const auto held = sim.ImageReceived();
  const auto st = sim.FinalState();
  return st["outcome"] == "success" && held.size() == (image.size() + 127) / 128 * 128 &&
         std::equal(image.begin(), image.end(), held.begin());
}

Verdict Ours(const TDataBuf& image, bool noisy, int seed, double& seconds) {
  const auto started = StartSim(SimArgs(noisy, seed));
  test::SimProcess& sim = *started;
  bootloader::FirmwareJob job;
  job.portName = sim.PortPath();
  job.bootSpeed = 115200;
  job.bootTimeoutMs = 5000;
  job.frameTimeoutMs = 1000;
  job.image = image;
  job.deviceSettings = bootloader::LoaderDCB(9600);
  bootloader::BootloaderSession s;
  const auto start = Clock::now();
  auto run = std::async(std::launch::async, [&] {
    try {
      return s.SendFirmware(job).updated;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ours, seed %d: %s\n", seed, e.what());
      return false;
    }
  });
  if (run.wait_for(kHang) != std::future_status::ready) {
    s.RequestCancel();
    run.wait();
    return Verdict::kHang;
  }
  const bool claimed = run.get();
  if (!claimed) std::fprintf(stderr, "ours, seed %d: not updated\n", seed);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool whole = HoldsImage(sim, image);
  if (claimed && !whole) return Verdict::kFalseSuccess;
  return claimed ? Verdict::kUpdated : Verdict::kFailed;
}

Verdict Sx(const std::string& file, const TDataBuf& image, int seed) {
  const auto started = StartSim(SimArgs(true, seed));
  test::SimProcess& sim = *started;
  const pid_t pid = fork();
  if (pid < 0) return Verdict::kFailed;
  if (pid == 0) {
    const int fd = open(sim.PortPath().c_str(), O_RDWR | O_NOCTTY);
    const int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0) _exit(126);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("sx", "sx", "--xmodem", "--quiet", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto start = Clock::now();
  const int code = test::WaitChild(pid, kHang);
  std::fprintf(stderr, "sx, seed %d: exit %d after %.3f s\n", seed, code,
               std::chrono::duration<double>(Clock::now() - start).count());
  if (code == 127) {
    std::fprintf(stderr, "sx (lrzsz) is not installed\n");
    std::exit(1);
  }
  if (code < 0) return Verdict::kHang;
  const bool whole = HoldsImage(sim, image);
  if (code == 0 && !whole) return Verdict::kFalseSuccess;
  return code == 0 ? Verdict::kUpdated : Verdict::kFailed;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, count = 100;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
  }
  if (smoke) runs = 1, count = 4;
  const int perRun = std::max(1, count / runs);

  const TDataBuf image = Image();
  const auto file = std::filesystem::temp_directory_path() / ("varo-noisy-" + std::to_string(getpid()) + ".bin");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));

  bench::Row failed{"noisy-failed", "failed updates, line garbling 0.1 % each way", "%", {}, "limit", {}, 1.0, ""};
  bench::Row besideSx{"noisy-sx", "failed updates over that line", "%", {}, "lrzsz sx", {}, 0, ""};
  bench::Row added{"noisy-added-time", "update over that line", "s", {}, "ours, clean line", {}, 0, ""};
  Tally oursAll, sxAll;
  int seed = 1;
  for (int r = 0; r < runs; ++r) {
    Tally ours, sx, clean;
    for (int i = 0; i < perRun; ++i, ++seed) {
      const bool oursFirst = (r + i) % 2 == 0;
      if (!oursFirst) sx.Add(Sx(file.string(), image, seed), 0);
      double s = 0;
      const Verdict noisy = Ours(image, true, seed, s);
      ours.Add(noisy, s);
      if (oursFirst) sx.Add(Sx(file.string(), image, seed), 0);
      double c = 0;
      const Verdict quiet = Ours(image, false, seed, c);
      clean.Add(quiet, c);
      std::fprintf(stderr, "seed %d: ours %.3f s, clean %.3f s\n", seed, s, c);
    }
    failed.ours.push_back(ours.FailedPercent());
    failed.peer.push_back(1.0);
    besideSx.ours.push_back(ours.FailedPercent());
    besideSx.peer.push_back(sx.FailedPercent());
    added.ours.push_back(Median(ours.seconds));
    added.peer.push_back(Median(clean.seconds));
    for (const Tally* t : {&ours, &sx}) {
      Tally& all = t == &ours ? oursAll : sxAll;
      all.updated += t->updated, all.failed += t->failed, all.falseSuccess += t->falseSuccess, all.hangs += t->hangs;
    }
    if (clean.updated != perRun) {
      std::fprintf(stderr, "an update over the clean line failed\n");
      std::filesystem::remove(file);
      return 1;
    }
  }
  std::filesystem::remove(file);
  char note[256];
  std::snprintf(note, sizeof note, "%d updates a side, %d KiB each; ours: %d failed, %d false success, %d hang; "
                "sx: %d failed, %d false success, %d hang",
                oursAll.Count(), static_cast<int>(kImageSize / 1024), oursAll.failed, oursAll.falseSuccess,
                oursAll.hangs, sxAll.failed, sxAll.falseSuccess, sxAll.hangs);
  failed.note = besideSx.note = added.note = note;
  bench::PrintRow(failed);
  bench::PrintRow(besideSx);
  bench::PrintRow(added);
  std::fprintf(stderr, "%s\n", note);
  // Ours must never claim an update the device does not hold, nor hang.
  return oursAll.falseSuccess == 0 && oursAll.hangs == 0 ? 0 : 1;
}
