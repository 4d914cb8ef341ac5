// Register terminal against the device simulator over a pty: synchronous
// ReadRegister round trips, and identification of one device (register 0,
// then register 2). Prints median, 95th percentile, mean and worst.
//
//   device_roundtrip [--count N]
//
// Needs VARO_BIN_DIR (or the default build layout) to find `varo`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/UnitDieselTerminalCOM.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace varo::device;

void Report(const char* what, std::vector<double> us, int failed) {
  if (us.empty()) {
    std::printf("%-28s no successful round trip (%d failed)\n", what, failed);
    return;
  }
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double u : us) sum += u;
  const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * (us.size() - 1) + 0.5))]; };
  std::printf("%-28s n=%zu failed=%d median=%.3f ms p95=%.3f ms mean=%.3f ms worst=%.3f ms\n", what, us.size(),
              failed, at(0.5) / 1000, at(0.95) / 1000, sum / us.size() / 1000, us.back() / 1000);
}

double Micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  int count = 500;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[i + 1]);
  if (!std::getenv("VARO_BIN_DIR")) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 0);

  varo::test::SimProcess sim({"--ident", "Brask V0.3 2.15", "--serial", "42", "--speed", "115200"});
  varo::serial::tComParam param = TDieselTerminalCOM::DefComInitParam();
  auto t = CreateTerminal<TDieselTerminalCOMSearch>(sim.PortPath(), param);
  if (!t->TerminalInitialized()) {
    std::fprintf(stderr, "%s\n", t->ErrorMsg().c_str());
    return 1;
  }
  t->SetVerInfo({{"Brask V0.3", 1}});
  // Warm-up.
  for (int i = 0; i < 10; ++i) t->ReadRegister(2, false);

  std::vector<double> reads;
  int readFailed = 0;
  for (int i = 0; i < count; ++i) {
    const auto a = Clock::now();
    const bool ok = t->ReadRegister(2, false);
    const auto b = Clock::now();
    if (ok) {
      reads.push_back(Micros(a, b));
    } else {
      ++readFailed;
    }
  }
  Report("ReadRegister(2) sync", reads, readFailed);

  std::vector<double> idents;
  int identFailed = 0;
  for (int i = 0; i < count / 5; ++i) {
    const auto a = Clock::now();
    const bool ok = t->Identificate(false) && t->IdentInfo.DeviceIndex == 0 && t->ReadRegister(2, false);
    const auto b = Clock::now();
    if (ok) {
      idents.push_back(Micros(a, b));
    } else {
      ++identFailed;
    }
  }
  Report("identification (reg 0 + 2)", idents, identFailed);
  return readFailed + identFailed == 0 ? 0 : 1;
}
