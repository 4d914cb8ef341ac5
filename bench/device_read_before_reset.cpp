// What asking each device who it is, just before its reset, adds to an update
// port: the wall time of ReadDeviceFacts at 9600 baud against `varo sim --pace`
// as a running device, and against one already waiting in its bootloader (which
// cannot answer: the probe's whole budget is spent). Median of several rounds.
// Usage: device_read_before_reset [rounds]   (5 by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/port_probe.h"
#include "sim_process.h"

using namespace varo;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Measure(const std::vector<std::string>& simArgs, int rounds, bool wantAnswer) {
  test::SimProcess sim(simArgs);
  const RegisterProbeSettings settings{"VARO-DEMO", 9600, 0};
  std::vector<double> seconds;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const DeviceFacts facts = ReadDeviceFacts(sim.PortPath(), settings);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (facts.ident.empty() == wantAnswer) {
      std::fprintf(stderr, "unexpected answer: \"%s\"\n", facts.ident.c_str());
      std::exit(1);
    }
  }
  return Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (std::getenv("VARO_BIN_DIR") == nullptr) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 1);
  const double answering = Measure({"--speed", "9600", "--serial", "1234", "--pace"}, rounds, true);
  const double waiting = Measure({"--start-in-bootloader", "--pace"}, rounds, false);
  std::printf("device read before the reset, median of %d:\n", rounds);
  std::printf("  running device at 9600 baud     %.3f s\n", answering);
  std::printf("  device waiting in its bootloader %.3f s (no answer)\n", waiting);
  return 0;
}
