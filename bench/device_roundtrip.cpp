// Register terminal against the device simulator over a pty: synchronous
// ReadRegister round trips, set against the bare exchange under it (the
// serial terminal writing the same request frame and reading the reply
// frame) with a second simulator, so the figure is what the register layer
// (queue worker, receive thread, events) adds. Each run measures a batch of
// each in turn; the row holds the batches' medians. Prints also the
// identification (register 0, then register 2) of one device.
//
//   device_roundtrip [--count N] [--runs N] [--smoke]
//
// Needs VARO_BIN_DIR (or the default build layout) to find `varo`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_row.h"
#include "device/UnitDieselTerminalCOM.h"
#include "serial/ComPort31.h"
#include "sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace varo::device;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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

const std::vector<std::string> kSimArgs = {"--ident", "Brask V0.3 2.15", "--serial", "42", "--speed", "115200"};

// The bare exchange: request "read register 2", reply frame, on the terminal
// settings the register terminal uses.
class BareExchange {
 public:
  explicit BareExchange(const std::string& port) {
    varo::serial::tComParam p = TDieselTerminalCOM::DefComInitParam();
    p.Name = port;
    term_ = std::make_unique<varo::serial::tRSTerminal>(p, false);
    term_->SetTimeOut(30, 60);
    term_->SetMaxReadBufferLength(8);
    term_->Purge();
  }
  bool Ok() const { return term_->Initialized(); }
  bool RoundTrip() {
    static const std::uint8_t request[] = {0x08, 0x02};
    std::uint8_t reply[600];
    std::uint8_t sum = 0;
    std::int32_t received = 0;
    return term_->WriteReadFrame(request, 2, nullptr, 0, 500, sum, received) &&
           term_->WriteReadFrame(nullptr, 0, reply, sizeof reply, 500, sum, received);
  }

 private:
  std::unique_ptr<varo::serial::tRSTerminal> term_;
};

}  // namespace

int main(int argc, char** argv) {
  int count = 200;
  int runs = 5;
  bool smoke = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
  }
  if (smoke) {
    count = 10;
    runs = 1;
  }
  if (!std::getenv("VARO_BIN_DIR")) setenv("VARO_BIN_DIR", VARO_DEFAULT_BIN_DIR, 0);

  varo::test::SimProcess sim(kSimArgs);
  varo::test::SimProcess bareSim(kSimArgs);
  varo::serial::tComParam param = TDieselTerminalCOM::DefComInitParam();
  auto t = CreateTerminal<TDieselTerminalCOMSearch>(sim.PortPath(), param);
  if (!t->TerminalInitialized()) {
    std::fprintf(stderr, "%s\n", t->ErrorMsg().c_str());
    return 1;
  }
  t->SetVerInfo({{"Brask V0.3", 1}});
  BareExchange bare(bareSim.PortPath());
  if (!bare.Ok()) {
    std::fprintf(stderr, "the bare terminal did not open %s\n", bareSim.PortPath().c_str());
    return 1;
  }
  // Warm-up.
  for (int i = 0; i < 10; ++i) {
    t->ReadRegister(2, false);
    bare.RoundTrip();
  }

  varo::bench::Row row{"register-roundtrip", "register round trip", "ms", {}, "bare frame exchange", {}, 0,
                       "ReadRegister(2) against varo sim, median of " + std::to_string(count) + " a run"};
  std::vector<double> allReads;
  int failed = 0;
  for (int run = 0; run < runs; ++run) {
    std::vector<double> reads, bares;
    const auto regs = [&] {
      for (int i = 0; i < count; ++i) {
        const auto a = Clock::now();
        const bool ok = t->ReadRegister(2, false);
        const auto b = Clock::now();
        if (ok) reads.push_back(Micros(a, b));
        else ++failed;
      }
    };
    const auto raw = [&] {
      for (int i = 0; i < count; ++i) {
        const auto a = Clock::now();
        const bool ok = bare.RoundTrip();
        const auto b = Clock::now();
        if (ok) bares.push_back(Micros(a, b));
        else ++failed;
      }
    };
    if (run % 2 == 0) {
      regs();
      raw();
    } else {
      raw();
      regs();
    }
    row.ours.push_back(Median(reads) / 1000);
    row.peer.push_back(Median(bares) / 1000);
    allReads.insert(allReads.end(), reads.begin(), reads.end());
  }
  Report("ReadRegister(2) sync", allReads, failed);

  std::vector<double> idents;
  int identFailed = 0;
  for (int i = 0; i < std::max(1, count / 5); ++i) {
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
  if (failed + identFailed != 0) return 1;
  varo::bench::PrintRow(row);
  return 0;
}
