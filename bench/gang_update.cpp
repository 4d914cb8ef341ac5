// Gang update and parallel detection against simulated devices.
//  (a) 8 devices with --pace at 115200 baud, a 64 KiB image: the wall time of
//      updating all 8 at once over the wall time of one device alone, median
//      of several rounds. Goal: at most 1.15.
//  (b) 16 ports (devices of ours, foreign devices, silent ports, a waiting
//      bootloader, a port that cannot be opened): the wall time of a parallel
//      detection (its 100 ms settling time included) over the time of the
//      slowest port's probes made alone. Goal: at most 1.3. Twice: with devices of ours (register pass only) and without
//      (both passes). The one-by-one run's time is shown for comparison.
// Each prints its row of the table (bench_row.h); each round measures both
// sides in turn.
// Usage: gang_update [a|b] [rounds] [--smoke]   (both, 3 rounds by default;
//   --smoke: one round, a 4 KiB image, no one-by-one detection)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/detection_run.h"
#include "bench_row.h"
#include "app/port_run_engine.h"
#include "app/update_run.h"
#include "sim_process.h"

using namespace varo;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class QuietUi : public LoaderUi {
 public:
  void AddMessage(const std::string&) override {}
  void SetProgress(double) override {}
};

TDataBuf Image(std::size_t n) {
  TDataBuf b(n);
  std::uint32_t x = 777;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

const std::vector<std::string> kDeviceArgs = {"--reset-key", "AA 55 01", "--speed", "9600", "--boot-speed", "115200",
                                              "--pace"};

// One gang over the given ports; seconds, or < 0 when a port failed.
double Gang(const std::vector<std::string>& ports, const bootloader::FirmwareJob& job) {
  std::vector<bootloader::SessionFacts> facts(ports.size());
  PortRunEngine engine(kMaxPortsAtOnce);
  PortRunEngine::Steps steps;
  steps.work = [&](std::size_t i, const PortRunEngine::Post&) {
    bootloader::BootloaderSession session;
    bootloader::FirmwareJob own = job;
    own.portName = ports[i];
    facts[i] = session.Transfer(own);
  };
  steps.finish = [](std::size_t, PortRunEnd, const std::string&) { return true; };
  const auto start = Clock::now();
  engine.Run(ports.size(), steps);
  const double t = Seconds(Clock::now() - start);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (!facts[i].updated) {
      std::printf("  %s failed: %s\n", ports[i].c_str(), facts[i].error.c_str());
      return -1;
    }
  }
  return t;
}

bool g_smoke = false;

int MeasureGang(int rounds) {
  constexpr int kDevices = 8;
  bootloader::FirmwareJob job;
  job.bootSpeed = 115200;
  job.bootTimeoutMs = 1000;
  job.frameTimeoutMs = 800;
  job.image = Image(g_smoke ? 4 * 1024 : 64 * 1024);
  job.resetCommand = {0xAA, 0x55, 0x01};
  job.deviceSettings = DeviceLineSettings(9600, 0);

  std::vector<double> ratios, ones, gangs;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<test::SimProcess>> sims;
    std::vector<std::string> ports;
    for (int i = 0; i < kDevices; ++i) {
      sims.push_back(std::make_unique<test::SimProcess>(kDeviceArgs));
      ports.push_back(sims.back()->PortPath());
    }
    // One device alone, then all of them (the first one once more), in one round.
    const double one = Gang({ports.front()}, job);
    const double all = Gang(ports, job);
    if (one < 0 || all < 0) return 1;
    std::printf("  round %d: one device %.3f s, %d at once %.3f s, ratio %.3f\n", round + 1, one, kDevices, all,
                all / one);
    ones.push_back(one);
    gangs.push_back(all);
    ratios.push_back(all / one);
  }
  const double r = Median(ratios);
  std::printf("(a) %d devices, %zu KiB at 115200 paced: one %.3f s, gang %.3f s (medians); gang / one = %.3f "
              "(goal <= 1.15: %s)\n",
              kDevices, job.image.size() / 1024, Median(ones), Median(gangs), r, r <= 1.15 ? "met" : "MISSED");
  bench::PrintRow({"gang", "8 paced devices at once", "s", gangs, "one device", ones, 1.15,
                   std::to_string(job.image.size() / 1024) + " KiB at 115200 each"});
  return 0;
}

// One detection run; seconds.
double Detect(const std::vector<std::string>& ports, bool parallel, const DetectionSettings& settings) {
  QuietUi ui;
  PortList list([&] { return ports; });
  int exitCode = 1;
  DetectionRun run(ui, list, exitCode);
  run.SetParallel(parallel);
  list.ActionRefreshComExecute();
  const auto start = Clock::now();
  run.DoDetection(settings);
  return Seconds(Clock::now() - start);
}

void MeasureDetection(bool ours, int rounds) {
  const DetectionSettings settings{"VARO-DEMO", 9600, 0, 115200, "VARO-BOOT"};
  const std::vector<std::string> base = {"--speed", "9600", "--boot-speed", "115200", "--login", "VARO-BOOT"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  std::vector<std::vector<std::string>> mix;
  for (int i = 0; i < 5; ++i) mix.push_back(ours ? with({"--serial", std::to_string(100 + i)}) : with({"--ident", "OTHER-" + std::to_string(i)}));
  for (int i = 0; i < 5; ++i) mix.push_back(with({"--ident", "FOREIGN " + std::to_string(i)}));
  for (int i = 0; i < 4; ++i) mix.push_back(with({"--silent"}));
  mix.push_back(with({"--start-in-bootloader"}));

  std::vector<double> ratios, slowest_all, parallel_all, sequential_all;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::unique_ptr<test::SimProcess>> sims;
    std::vector<std::string> ports = {"/dev/varo-no-such-port"};
    for (const auto& args : mix) {
      sims.push_back(std::make_unique<test::SimProcess>(args));
      ports.push_back(sims.back()->PortPath());
    }
    // Each port's probes alone, as the run makes them: the register probe, and
    // the listen for a loader when the bootloader pass runs.
    double slowest = 0;
    const RegisterProbeSettings probe{settings.DeviceIdentStr, settings.DetectPortSpeed, settings.DetectPortParity};
    const std::string pattern = LoginPattern(settings.LoaderLogin);
    for (const auto& p : ports) {
      const auto start = Clock::now();
      (void)ProbeRegisterPort(p, probe);
      if (!ours) (void)ProbeBootloaderPort(p, settings.PortSpeed, pattern);
      slowest = std::max(slowest, Seconds(Clock::now() - start));
    }
    const double parallel = Detect(ports, true, settings);
    const double sequential = g_smoke ? 0 : Detect(ports, false, settings);
    std::printf("  round %d: slowest port's probes %.3f s, parallel %.3f s, one by one %.3f s, ratio %.3f\n", round + 1,
                slowest, parallel, sequential, parallel / slowest);
    ratios.push_back(parallel / slowest);
    slowest_all.push_back(slowest);
    parallel_all.push_back(parallel);
    sequential_all.push_back(sequential);
  }
  const double r = Median(ratios);
  std::printf("(b) 16 ports, %s: slowest port's probes %.3f s, parallel %.3f s, one by one %.3f s (medians); parallel / "
              "slowest = %.3f (goal <= 1.3: %s)\n",
              ours ? "devices of ours among them (register pass)" : "none of ours (both passes)", Median(slowest_all),
              Median(parallel_all), Median(sequential_all), r, r <= 1.3 ? "met" : "MISSED");
  bench::PrintRow({ours ? "detect-ours" : "detect-foreign",
                   ours ? "parallel detection, 16 ports, ours among them" : "parallel detection, 16 ports, none ours",
                   "s", parallel_all,
                   "slowest port", slowest_all, 1.3,
                   ours ? "devices of ours among them: register pass" : "none of ours: both passes"});
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VARO_BIN_DIR") == nullptr) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 0);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--smoke") g_smoke = true;
    else args.push_back(argv[i]);
  }
  const std::string which = args.size() > 0 ? args[0] : "ab";
  const int rounds = g_smoke ? 1 : args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 3;
  if (which.find('a') != std::string::npos && MeasureGang(rounds) != 0) return 1;
  if (which.find('b') != std::string::npos) {
    MeasureDetection(true, rounds);
    MeasureDetection(false, rounds);
  }
  return 0;
}
