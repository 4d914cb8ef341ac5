// Station mode (`varo station`) against simulated devices and bare ptys.
//  (a) first byte: a pty appears at a slot (a link made to it); the time until
//      the first byte the station sends arrives there. The slot looks once a
//      second, so the figure lies between the probe's opening time and 1 s
//      more.
//  (b) idle: 16 slots with nothing plugged in; the station's CPU time over
//      the wall time, as % of one core. Goal: well under 1 %.
//  (c) throughput: 8 paced devices (115200 baud, a 32 KiB image) plugged at
//      once, the time until the 8th PASS; against 8 `varo update` runs one
//      after the other on devices of the same kind.
// Usage: station_mode [--runs N] [--smoke] [--only a|b|c...]
// Prints its rows for bench/run.py (bench_row.h). --smoke: one round of each
// on a small input (2 devices in (c)), no timing claims.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_row.h"
#include "child_process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

using namespace varo;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TDataBuf Image(std::size_t n) {
  TDataBuf b(n);
  std::uint32_t x = 99;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

std::string Package(const std::string& dir, std::size_t imageSize) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.DeviceIdentStr = "VARO-DEMO";
  c.LoaderLogin = "VARO-BOOT";
  return test::WritePackageFile(dir + "/fw.frm", c, "bench", Image(imageSize));
}

// The station records into a file beside its package, as it would at a fixture.
std::unique_ptr<test::ChildProcess> Station(const std::string& package, const std::vector<std::string>& slots) {
  const std::string record = fs::path(package).parent_path().string() + "/record.sqlite";
  std::vector<std::string> args = {"station", "--package", package, "--json", "--record", record};
  for (const auto& s : slots) {
    args.push_back("--slot");
    args.push_back(s);
  }
  test::ChildProcess::Options options;
  options.ownProcessGroup = true;
  return std::make_unique<test::ChildProcess>(test::VaroCommand(args), options);
}

std::string Event(const std::string& slot, const std::string& state) {
  return "\"slot\":\"" + slot + "\",\"state\":\"" + state + "\"";
}

// (a) A bare pty appears at the slot; the station's first byte arrives.
std::vector<double> FirstByte(int rounds) {
  test::TempDir dir("varo-bench-station");
  const std::string link = dir.Path() + "/slot-A";
  auto station = Station(Package(dir.Path(), 1024), {"A=" + link});
  if (!station->WaitForCount(Event("A", "empty"), 1, std::chrono::seconds(30))) {
    std::fprintf(stderr, "first byte: the station did not start\n");
    return {};
  }
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    const std::string slave = ptsname(master);
    const int hold = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the master readable
    // Start at a random point of the slot's second, as a person plugs.
    std::this_thread::sleep_for(std::chrono::milliseconds(137 * (i + 1) % 1000));
    const auto plugged = Clock::now();
    fs::create_symlink(slave, link);
    pollfd p{master, POLLIN, 0};
    const bool heard = poll(&p, 1, 10000) == 1;
    const auto first = Clock::now();
    fs::remove(link);
    if (heard) times.push_back(Seconds(first - plugged));
    // The probe finds nothing it knows: the slot is empty again.
    station->WaitForCount(Event("A", "empty"), static_cast<std::size_t>(i) + 2, std::chrono::seconds(30));
    close(hold);
    close(master);
  }
  station->Signal(SIGINT);
  station->Finish(std::chrono::seconds(30));
  if (times.size() != static_cast<std::size_t>(rounds)) std::fprintf(stderr, "first byte: no byte arrived in some rounds\n");
  return times;
}

// CPU seconds of a process so far (user + system), from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// (b) 16 empty slots for a while: % of one core.
double Idle(int seconds) {
  test::TempDir dir("varo-bench-station");
  std::vector<std::string> slots;
  for (int i = 1; i <= 16; ++i) slots.push_back("S" + std::to_string(i) + "=" + dir.Path() + "/slot-" + std::to_string(i));
  auto station = Station(Package(dir.Path(), 1024), slots);
  station->WaitForCount(Event("S16", "empty"), 1, std::chrono::seconds(30));
  const pid_t pid = station->Pid();
  const double cpu0 = CpuSeconds(pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = CpuSeconds(pid) - cpu0;
  const double wall = Seconds(Clock::now() - t0);
  station->Signal(SIGINT);
  station->Finish(std::chrono::seconds(30));
  return 100.0 * cpu / wall;
}

struct Throughput {
  double atOnce = 0;
  double oneByOne = 0;
};

// (c) n devices at once through the station, against n one-by-one updates.
std::optional<Throughput> AtOnceAndOneByOne(int n, std::size_t imageSize) {
  test::TempDir dir("varo-bench-station");
  const std::string package = Package(dir.Path(), imageSize);
  const std::vector<std::string> device = {"--reset-key", "AA 55 01", "--speed", "9600", "--boot-speed", "115200", "--pace"};

  Throughput t;
  for (int i = 0; i < n; ++i) {
    test::SimProcess sim(device);
    const auto t0 = Clock::now();
    const auto r =
        test::RunVaro({"update", "--package", package, "--port", sim.PortPath(), "--record", dir.Path() + "/record.sqlite"});
    t.oneByOne += Seconds(Clock::now() - t0);
    if (r.exitCode != 0) {
      std::fprintf(stderr, "throughput: a one-by-one update failed\n");
      return std::nullopt;
    }
  }

  std::vector<std::string> slots;
  for (int i = 1; i <= n; ++i) slots.push_back("D" + std::to_string(i) + "=" + dir.Path() + "/slot-" + std::to_string(i));
  auto station = Station(package, slots);
  station->WaitForCount(Event("D" + std::to_string(n), "empty"), 1, std::chrono::seconds(30));
  std::vector<std::unique_ptr<test::SimProcess>> sims;
  const auto t0 = Clock::now();
  for (int i = 1; i <= n; ++i) {
    std::vector<std::string> args = device;
    args.push_back("--link");
    args.push_back(dir.Path() + "/slot-" + std::to_string(i));
    sims.push_back(std::make_unique<test::SimProcess>(args));
  }
  const bool all = station->WaitForCount("\"state\":\"pass\"", static_cast<std::size_t>(n), std::chrono::seconds(300));
  t.atOnce = Seconds(Clock::now() - t0);
  station->Signal(SIGINT);
  station->Finish(std::chrono::seconds(30));
  if (!all) {
    std::fprintf(stderr, "throughput: not every device passed\n");
    return std::nullopt;
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool smoke = false;
  std::string only = "abc";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") smoke = true;
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else {
      std::fprintf(stderr, "usage: station_mode [--runs N] [--smoke] [--only a|b|c...]\n");
      return 64;
    }
  }
  if (smoke) runs = 1;
  if (std::getenv("VARO_BIN_DIR") == nullptr) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 1);
  setenv("VARO_PACKAGE_KEY", "", 0);
  bool failed = false;
  if (only.find('a') != std::string::npos) {
    const auto times = FirstByte(runs);
    failed |= times.size() != static_cast<std::size_t>(runs);
    // The slot looks once a second: a device waits at most that long, plus the probe's opening.
    if (!times.empty())
      bench::PrintRow({"station-first-byte", "station: device appearing to its first byte", "s", times,
                       "limit: one look a second", std::vector<double>(times.size(), 1.0), 1.0,
                       "a pty linked at the slot at a random point of its second"});
  }
  if (only.find('b') != std::string::npos) {
    std::vector<double> idle;
    for (int i = 0; i < runs; ++i) idle.push_back(Idle(smoke ? 2 : 10));
    bench::PrintRow({"station-idle-cpu", "station: idle CPU, 16 empty slots", "%", idle, "limit: 1 % of a core",
                     std::vector<double>(idle.size(), 1.0), 1.0, "CPU time of the station over the wall time"});
  }
  if (only.find('c') != std::string::npos) {
    const int devices = smoke ? 2 : 8;
    std::vector<double> atOnce, oneByOne;
    for (int i = 0; i < (smoke ? 1 : std::min(runs, 3)); ++i) {
      const auto t = AtOnceAndOneByOne(devices, smoke ? 1024 : 32 * 1024);
      if (!t) {
        failed = true;
        break;
      }
      atOnce.push_back(t->atOnce);
      oneByOne.push_back(t->oneByOne);
    }
    if (!atOnce.empty())
      bench::PrintRow({"station-at-once", "station: " + std::to_string(devices) + " paced devices plugged at once", "s",
                       atOnce, std::to_string(devices) + " updates one by one", oneByOne, 0.25,
                       std::string("until the last PASS; each device a ") + (smoke ? "1" : "32") + " KiB image at 115200 baud"});
  }
  return failed ? 1 : 0;
}
