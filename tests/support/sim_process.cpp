// Runs the device simulator as a child process of a test.
#include "sim_process.h"

#include "child_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace varo::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr int kStateLimitMs = 10000;
constexpr int kStopLimitMs = 10000;

std::string SimProgram() {
  const char* dir = std::getenv("VARO_BIN_DIR");
  // An unset or empty VARO_BIN_DIR fails at once instead of exec'ing a wrong path.
  if (dir == nullptr || *dir == '\0') throw std::runtime_error("VARO_BIN_DIR is not set");
  return std::string(dir) + "/varo";
}

std::string MakeTempDir() {
  // mkdtemp fills in the XXXXXX in place, which is why the string's own buffer is passed.
  std::string pattern = (std::filesystem::temp_directory_path() / "varo-sim-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  return pattern;
}

// First line of the child's stdout, or empty when none came in time.
std::string ReadFirstLine(int fd) {
  std::string line;
  const auto deadline = Clock::now() + kStartLimit;
  while (Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // Reading one byte at a time stops exactly at the newline; a clamped wait of 0 makes the last
    // poll return at once.
    if (poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) break;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    // The newline is dropped; end of file or a timeout before it yields an empty string, even
    // after a partial line.
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args) {
  dir_ = MakeTempDir();
  statePath_ = dir_ + "/state.json";
  const std::string program = SimProgram();

  std::vector<std::string> argv{program, "sim"};
  argv.insert(argv.end(), args.begin(), args.end());
  // `--state` goes after the caller's arguments, so the fixture's own state file is what the
  // simulator is given.
  argv.push_back("--state");
  argv.push_back(statePath_);
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // dup2 gives the copy on stdout no close-on-exec flag, so the simulator keeps stdout while
    // both original pipe ends close at exec.
    dup2(out[1], STDOUT_FILENO);
    execv(program.c_str(), cargv.data());
    // _exit skips the parent's exit handlers in the child; the parent then reads end of file and
    // throws for the missing path.
    _exit(127);
  }
  // The parent's write end must close, or a child that dies would never give the read an end of
  // file.
  close(out[1]);
  portPath_ = ReadFirstLine(out[0]);
  close(out[0]);
  if (portPath_.empty()) {
    // The destructor does not run when the constructor throws, so the child and the folder are
    // cleaned up here.
    Stop();
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("varo sim printed no port path (" + program + ")");
  }
}

SimProcess::~SimProcess() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool SimProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return true;
  const auto status = AwaitChild(pid_, std::chrono::milliseconds(timeoutMs));
  if (!status) return false;
  // Both a status of -1 and a death by signal leave exitCode_ at -1; pid_ = -1 marks the child as
  // reaped for Stop and Running.
  exitCode_ = *status != -1 && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  pid_ = -1;
  return true;
}

void SimProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Each wait is bounded, so a child ignoring SIGTERM is killed after 10 s.
  if (!Wait(kStopLimitMs)) {
    kill(pid_, SIGKILL);
    Wait(kStopLimitMs);
  }
}

nlohmann::json SimProcess::ReadStateFile() const {
  std::ifstream in(statePath_, std::ios::binary);
  if (!in) return nlohmann::json();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file gives null, and parsing without exceptions gives a discarded value for broken
  // text, so callers' is_object checks reject both.
  return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::json SimProcess::State() {
  if (pid_ <= 0) throw std::runtime_error("simulator is not running");
  // The simulator renames a finished file into place: that event wakes us.
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch is set up before the old generation is read and the signal sent, so a rename that
  // follows SIGUSR1 at once still wakes the poll.
  if (watch < 0 || inotify_add_watch(watch, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    if (watch >= 0) close(watch);
    throw std::runtime_error("inotify failed");
  }
  const nlohmann::json before = ReadStateFile();
  const std::int64_t generation =
      before.is_object() ? before.value("generation", std::int64_t{-1}) : std::int64_t{-1};
  kill(pid_, SIGUSR1);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStateLimitMs);
  for (;;) {
    nlohmann::json now = ReadStateFile();
    if (now.is_object() && now.value("generation", std::int64_t{-1}) > generation) {
      close(watch);
      return now;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{watch, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) break;
    char events[4096];
    // The inotify descriptor is non-blocking; draining it lets the next poll sleep until a new
    // event, and the file is read again because events may concern other files.
    while (read(watch, events, sizeof events) > 0) {
    }
  }
  close(watch);
  throw std::runtime_error("simulator wrote no state");
}

nlohmann::json SimProcess::FinalState() {
  // Stopping first means the state written when the simulator ends is the one read.
  Stop();
  nlohmann::json st = ReadStateFile();
  if (!st.is_object()) throw std::runtime_error("simulator left no state");
  return st;
}

std::vector<std::uint8_t> SimProcess::ImageReceived() {
  // A running simulator is asked for a fresh state; a stopped one leaves its last file.
  const nlohmann::json st = pid_ > 0 ? State() : ReadStateFile();
  if (!st.is_object() || !st.contains("image_path") || !st["image_path"].is_string()) return {};
  std::ifstream in(st["image_path"].get<std::string>(), std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

}  // namespace varo::test
