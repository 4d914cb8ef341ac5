// The paced update through wine beside the Linux build: `varo update` and
// `varo.exe update` under wine take turns against `varo sim --pace` at 115200
// baud with a 128 KiB image. The block phase is what the device sees (first
// block stored to EOT, its state polled every 50 ms, every 2 ms near the end),
// limit (blocks x (133 + 1) bytes x 10 bits at the line rate); then wine's
// phase over Linux's, and what each block costs wine more.
// Prints the table's row (bench_row.h): wine's block phase against Linux's.
// Usage: wine_paced_update [runs | --smoke]   (3 by default; --smoke: one run
//   of 16 KiB; needs build-windows/bin/varo.exe)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_row.h"
#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "wine_prefix.h"

using namespace varo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSpeed = 115200;
std::size_t g_imageSize = 128 * 1024;

std::string WritePackage(const std::string& dir) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderPortSpeed = kSpeed;
  c.BootLoaderTO = 3000;
  TDataBuf image(g_imageSize);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return test::WritePackageFile(dir + "/fw.frm", c, "bench", image);
}

pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> cargs;
  for (auto& s : a) cargs.push_back(s.data());
  cargs.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (auto& s : e) putenv(s.data());
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  return pid;
}

struct Run {
  double toFirstBlock = 0;  // program start to the first block stored
  double blockPhase = 0;    // first block stored to EOT
  double total = 0;         // program start to its exit
  bool ok = false;
  std::string why;  // what went wrong, when it did
};

Run Measure(bool wine, const std::string& package) {
  test::SimProcess sim({"--reset-key", "AA 55 01", "--boot-speed", std::to_string(kSpeed), "--pace"});
  std::vector<std::string> argv, env;
  if (wine) {
    test::WinePrefix& prefix = test::WinePrefix::Shared();
    prefix.Map(test::WinePrefix::kFirstPort, sim.PortPath());
    argv = prefix.CommandLine({"update", "--package", test::WinePrefix::WindowsPath(package), "--port",
                               "COM" + std::to_string(test::WinePrefix::kFirstPort)});
    env = prefix.Environment();
  } else {
    const char* bin = std::getenv("VARO_BIN_DIR");
    argv = {std::string(bin != nullptr ? bin : ".") + "/varo", "update", "--package", package, "--port",
            sim.PortPath()};
    env = {"VARO_PACKAGE_KEY="};
  }
  Run r;
  const auto start = Clock::now();
  const pid_t pid = Start(argv, env);
  Clock::time_point first{}, eot{};
  int status = 0;
  const int blocks = static_cast<int>(g_imageSize / 128);
  int received = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    const auto st = sim.State();
    const auto now = Clock::now();
    received = st["blocks_received"].get<int>();
    if (first == Clock::time_point{} && received > 0) first = now;
    if (eot == Clock::time_point{} && st["eot"] == true) eot = now;
    // Near the end the state is asked for often: the program may end within
    // milliseconds of its EOT.
    std::this_thread::sleep_for(std::chrono::milliseconds(received + 2 >= blocks ? 2 : 50));
  }
  // It ended before a poll saw the EOT: the EOT came between the last poll
  // and now, a few milliseconds at most.
  const auto ended = Clock::now();
  r.total = std::chrono::duration<double>(ended - start).count();
  const auto st = sim.FinalState();
  if (eot == Clock::time_point{} && st["eot"] == true) eot = ended;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && st["outcome"] == "success" &&
         first != Clock::time_point{} && eot != Clock::time_point{};
  if (!r.ok) {
    r.why = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ", simulator's outcome " +
            st["outcome"].dump() + ", eot " + st["eot"].dump() + ", first block seen " +
            (first != Clock::time_point{} ? "yes" : "no") + ", EOT seen " + (eot != Clock::time_point{} ? "yes" : "no");
  }
  if (r.ok) {
    r.toFirstBlock = std::chrono::duration<double>(first - start).count();
    r.blockPhase = std::chrono::duration<double>(eot - first).count();
  }
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (test::WinePrefix::WindowsBinDir().empty()) {
    std::printf("no varo.exe: build the Windows programs first (./dev windows)\n");
    return 1;
  }
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  if (smoke) g_imageSize = 16 * 1024;
  const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  test::TempDir dir;
  const std::string package = WritePackage(dir.Path());
  std::vector<double> phase[2], first[2], total[2];
  for (int i = 0; i < runs; ++i) {
    for (const bool wine : {false, true}) {
      const Run r = Measure(wine, package);
      if (!r.ok) {
        std::printf("%s run %d failed: %s\n", wine ? "wine" : "linux", i + 1, r.why.c_str());
        test::WinePrefix::Shared().Stop();
        return 1;
      }
      phase[wine].push_back(r.blockPhase);
      first[wine].push_back(r.toFirstBlock);
      total[wine].push_back(r.total);
    }
  }
  test::WinePrefix::Shared().Stop();
  const double blocks = static_cast<double>(g_imageSize / 128);
  const double limit = blocks * (133 + 1) * 10 / kSpeed;
  std::printf("paced update, %zu KiB at %d baud, median of %d; XMODEM limit of the block phase %.3f s\n",
              g_imageSize / 1024, kSpeed, runs, limit);
  std::printf("%-6s %12s %12s %14s %10s\n", "", "block phase", "efficiency", "to 1st block", "total");
  for (const bool wine : {false, true}) {
    std::printf("%-6s %10.3f s %10.1f %% %12.3f s %8.3f s\n", wine ? "wine" : "linux", Median(phase[wine]),
                100 * limit / Median(phase[wine]), Median(first[wine]), Median(total[wine]));
  }
  const double extra = Median(phase[1]) - Median(phase[0]);
  std::printf("wine / linux block phase: %.3f; wine costs %.3f ms more per block (%.0f blocks)\n",
              Median(phase[1]) / Median(phase[0]), 1000 * extra / blocks, blocks);
  bench::PrintRow({"wine-paced", "wine: paced block phase", "s", phase[1], "Linux build", phase[0], 0,
                   std::to_string(g_imageSize / 1024) + " KiB to varo sim --pace at 115200, varo.exe under wine"});
  return 0;
}
