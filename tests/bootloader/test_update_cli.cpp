// `varo update` as a script sees it: history lines on stdout, the exit code,
// JSON, and Ctrl+C cancelling the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

std::string Varo() {
  const char* dir = std::getenv("VARO_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/varo";
}

std::string WritePackage(const std::string& dir, std::size_t imageSize, std::int32_t bootSpeed = 115200) {
  TLoaderConfig c;
  c.Clear();
  c.BootLoaderPortSpeed = bootSpeed;
  c.BootLoaderTO = 1000;
  c.FrameTO = 800;
  c.DevicePortSpeed = 9600;
  c.DeviceResetKeyS = "AA 55 01";
  TDataBuf image(imageSize);
  for (std::size_t i = 0; i < imageSize; ++i) image[i] = static_cast<std::uint8_t>(i);
  const TDataBuf bytes = BuildPackage(c, "cli test", image);
  const std::string path = dir + "/fw.frm";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A running `varo update` with its stdout on a pipe.
class UpdateProcess {
 public:
  explicit UpdateProcess(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Varo(), "update"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(fds[0]);
      execv(cargs[0], cargs.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~UpdateProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // Reads until `text` appears in the output or the time-out passes.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Exit status once the program ends within the time-out, else -1.
  int Finish(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadSome(50) || std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (ReadSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(UpdateCommand, HistoryLinesAndExitCode) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 1000);
  struct Case {
    bool secondSilent;
    int exitCode;
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.secondSilent);
    SimProcess a({"--reset-key", "AA 55 01"});
    SimProcess b(c.secondSilent ? std::vector<std::string>{"--silent"} : std::vector<std::string>{"--reset-key", "AA 55 01"});
    UpdateProcess p({"--package", package, "--port", a.PortPath(), "--port", b.PortPath()});
    EXPECT_EQ(p.Finish(std::chrono::seconds(30)), c.exitCode);
    const auto lines = Lines(p.Output());
    ASSERT_FALSE(lines.empty());
    const std::regex line(R"(\d\d:\d\d:\d\d: .*)");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(lines.front().substr(10), "Reset device...");
    EXPECT_EQ(p.Output().find("Ошибка: " + b.PortPath() + " write error ") != std::string::npos, c.secondSilent);
    EXPECT_EQ(a.FinalState()["outcome"], "success");
  }
}

TEST(UpdateCommand, JsonOutcome) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 300);
  SimProcess good({"--reset-key", "AA 55 01"}), silent({"--silent"});
  UpdateProcess p({"--package", package, "--port", silent.PortPath(), "--port", good.PortPath(), "--json"});
  ASSERT_EQ(p.Finish(std::chrono::seconds(30)), 0);
  const auto j = nlohmann::json::parse(p.Output());
  EXPECT_EQ(j["exit_code"], 0);
  EXPECT_EQ(j["last_port"], good.PortPath());
  ASSERT_EQ(j["ports"].size(), 2u);
  EXPECT_EQ(j["ports"][0]["ok"], false);
  EXPECT_EQ(j["ports"][0]["error"], silent.PortPath() + " write error ");
  EXPECT_EQ(j["ports"][1]["ok"], true);
}

TEST(UpdateCommand, MissingPackageFailsWithoutTouchingTheDevice) {
  TempDir dir;
  SimProcess sim({"--reset-key", "AA 55 01"});
  UpdateProcess p({"--package", dir.Path() + "/missing.frm", "--port", sim.PortPath()});
  EXPECT_EQ(p.Finish(std::chrono::seconds(30)), 1);
  EXPECT_NE(p.Output().find(dir.Path() + "/missing.frm - "), std::string::npos) << p.Output();
  EXPECT_EQ(sim.FinalState()["resets"], 0);
}

TEST(UpdateCommand, InterruptCancelsTheRun) {
  TempDir dir;
  // At 9600 baud the 200 blocks would take about half a minute.
  const std::string package = WritePackage(dir.Path(), 128 * 200, 9600);
  SimProcess a({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  SimProcess b({"--reset-key", "AA 55 01", "--boot-speed", "9600"});
  UpdateProcess p({"--package", package, "--port", a.PortPath(), "--port", b.PortPath()});
  ASSERT_TRUE(p.WaitFor("Updating data...", std::chrono::seconds(10))) << p.Output();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Finish(std::chrono::seconds(5)), 1);
  EXPECT_NE(p.Output().find("Ошибка: Cancel operation"), std::string::npos) << p.Output();
  EXPECT_EQ(b.FinalState()["resets"], 0);  // Ctrl+C is Cancel: no further port
}

TEST(UpdateCommand, ParallelJsonOneObjectPerPort) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 128 * 3 + 1);
  SimProcess a({"--reset-key", "AA 55 01"}), silent({"--silent"}), c({"--reset-key", "AA 55 01", "--nak-first", "1"});
  UpdateProcess p({"--package", package, "--parallel", "--json", "--port", a.PortPath(), "--port", silent.PortPath(),
                   "--port", c.PortPath()});
  ASSERT_EQ(p.Finish(std::chrono::seconds(30)), 1);
  const auto j = nlohmann::json::parse(p.Output());
  EXPECT_EQ(j["exit_code"], 1);
  EXPECT_EQ(j["verdict"], "failed");
  ASSERT_EQ(j["ports"].size(), 3u);
  struct Want {
    std::string port;
    bool ok;
    nlohmann::json error;
    int blocks, resends;
  };
  const Want want[] = {{a.PortPath(), true, nullptr, 4, 0},
                       {silent.PortPath(), false, silent.PortPath() + " write error ", 0, 0},
                       {c.PortPath(), true, nullptr, 4, 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& port = j["ports"][i];
    SCOPED_TRACE(port.dump());
    EXPECT_EQ(port["port"], want[i].port);
    EXPECT_EQ(port["ok"], want[i].ok);
    EXPECT_EQ(port["error"], want[i].error);
    EXPECT_EQ(port["blocks"], want[i].blocks);
    EXPECT_EQ(port["resends"], want[i].resends);
    EXPECT_GT(port["seconds"].get<double>(), 0);
  }
  EXPECT_EQ(a.FinalState()["outcome"], "success");
  EXPECT_EQ(c.FinalState()["outcome"], "success");
}

TEST(UpdateCommand, ParallelInterruptCancelsEveryPort) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 128 * 200, 9600);
  SimProcess a({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  SimProcess b({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  UpdateProcess p({"--package", package, "--parallel", "--port", a.PortPath(), "--port", b.PortPath()});
  ASSERT_TRUE(p.WaitFor(a.PortPath() + ": Updating data...", std::chrono::seconds(10))) << p.Output();
  ASSERT_TRUE(p.WaitFor(b.PortPath() + ": Updating data...", std::chrono::seconds(10))) << p.Output();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Finish(std::chrono::seconds(10)), 1);
  for (const auto* sim : {&a, &b}) {
    EXPECT_NE(p.Output().find(sim->PortPath() + ": Ошибка: Cancel operation"), std::string::npos) << p.Output();
  }
  EXPECT_NE(a.FinalState()["outcome"], "success");
  EXPECT_NE(b.FinalState()["outcome"], "success");
}

}  // namespace
}  // namespace varo
