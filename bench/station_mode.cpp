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
// Usage: station_mode [a|b|c] [rounds]   (all, 5 rounds of (a) by default)
// Prints one line per figure: "station.NAME VALUE UNIT [min/median/max]".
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Print(const char* name, const std::vector<double>& v, const char* unit) {
  std::printf("station.%s %.3f %s [%.3f/%.3f/%.3f]\n", name, Median(v), unit, *std::min_element(v.begin(), v.end()),
              Median(v), *std::max_element(v.begin(), v.end()));
  std::fflush(stdout);
}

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
void FirstByte(int rounds) {
  test::TempDir dir("varo-bench-station");
  const std::string link = dir.Path() + "/slot-A";
  auto station = Station(Package(dir.Path(), 1024), {"A=" + link});
  if (!station->WaitForCount(Event("A", "empty"), 1, std::chrono::seconds(30))) {
    std::printf("station.first_byte failed: the station did not start\n");
    return;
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
  if (times.empty()) {
    std::printf("station.first_byte failed: no byte arrived\n");
    return;
  }
  Print("first_byte", times, "s");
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

// (b) 16 empty slots for a while.
void Idle(int seconds) {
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
  Print("idle_cpu_16_slots", {100.0 * cpu / wall}, "%core");
}

// (c) 8 devices at once through the station, against 8 one-by-one updates.
void Throughput() {
  test::TempDir dir("varo-bench-station");
  const std::string package = Package(dir.Path(), 32 * 1024);
  const std::vector<std::string> device = {"--reset-key", "AA 55 01", "--speed", "9600", "--boot-speed", "115200", "--pace"};

  double oneByOne = 0;
  for (int i = 0; i < 8; ++i) {
    test::SimProcess sim(device);
    const auto t0 = Clock::now();
    const auto r =
        test::RunVaro({"update", "--package", package, "--port", sim.PortPath(), "--record", dir.Path() + "/record.sqlite"});
    oneByOne += Seconds(Clock::now() - t0);
    if (r.exitCode != 0) {
      std::printf("station.throughput failed: a one-by-one update failed\n");
      return;
    }
  }

  std::vector<std::string> slots;
  for (int i = 1; i <= 8; ++i) slots.push_back("D" + std::to_string(i) + "=" + dir.Path() + "/slot-" + std::to_string(i));
  auto station = Station(package, slots);
  station->WaitForCount(Event("D8", "empty"), 1, std::chrono::seconds(30));
  std::vector<std::unique_ptr<test::SimProcess>> sims;
  const auto t0 = Clock::now();
  for (int i = 1; i <= 8; ++i) {
    std::vector<std::string> args = device;
    args.push_back("--link");
    args.push_back(dir.Path() + "/slot-" + std::to_string(i));
    sims.push_back(std::make_unique<test::SimProcess>(args));
  }
  const bool all = station->WaitForCount("\"state\":\"pass\"", 8, std::chrono::seconds(300));
  const double atOnce = Seconds(Clock::now() - t0);
  station->Signal(SIGINT);
  station->Finish(std::chrono::seconds(30));
  if (!all) {
    std::printf("station.throughput failed: not every device passed\n");
    return;
  }
  Print("eight_at_once", {atOnce}, "s");
  Print("eight_one_by_one", {oneByOne}, "s");
  Print("eight_speedup", {oneByOne / atOnce}, "x");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "abc";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (std::getenv("VARO_BIN_DIR") == nullptr) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 1);
  setenv("VARO_PACKAGE_KEY", "", 0);
  if (which.find('a') != std::string::npos) FirstByte(rounds);
  if (which.find('b') != std::string::npos) Idle(10);
  if (which.find('c') != std::string::npos) Throughput();
  return 0;
}
