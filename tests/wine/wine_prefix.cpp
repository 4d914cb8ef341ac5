// The wine prefix of the Windows end-to-end tests: made with wineboot, its
// ports registered once, its server kept up for the whole test program.
#include "wine_prefix.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace varo::test {

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string Wine() { return Env("VARO_WINE", "/usr/lib/wine/wine64"); }
std::string WineServer() { return Env("VARO_WINESERVER", "/usr/lib/wine/wineserver"); }

std::string LinkPath(const std::string& dir, int n) { return dir + "/ports/com" + std::to_string(n); }

// Runs argv with env added; output to the files given (or /dev/null). Exit status.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd, int errFd) {
  std::vector<std::string> a = argv;
  std::vector<char*> cargs;
  for (auto& s : a) cargs.push_back(s.data());
  cargs.push_back(nullptr);
  std::vector<std::string> e = env;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    for (auto& s : e) putenv(s.data());
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(outFd >= 0 ? outFd : null, 1);
    dup2(errFd >= 0 ? errFd : null, 2);
    // Its own process group: a signal meant for it reaches nothing else.
    setpgid(0, 0);
    execv(cargs[0], cargs.data());
    _exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string WinePrefix::WindowsBinDir() {
#ifdef VARO_DEFAULT_WINDOWS_BIN_DIR
  const std::string dir = Env("VARO_WINDOWS_BIN_DIR", VARO_DEFAULT_WINDOWS_BIN_DIR);
#else
  const std::string dir = Env("VARO_WINDOWS_BIN_DIR", "");
#endif
  return !dir.empty() && fs::exists(dir + "/varo.exe") ? dir : std::string();
}

WinePrefix& WinePrefix::Shared() {
  static WinePrefix prefix;
  return prefix;
}

WinePrefix::WinePrefix() {
  std::string pattern = "/tmp/varo-wine-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  prefix_ = dir_ + "/prefix";
  fs::create_directories(dir_ + "/ports");
  RunTool({Wine(), "wineboot", "-i"});
  RunTool({WineServer(), "-w"});
  // The ports go in before the server starts again: wine's mount manager
  // reads them at its start, makes the COM links and fills the port map.
  std::ofstream reg(dir_ + "/ports.reg", std::ios::binary);
  reg << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n";
  for (int n = kFirstPort; n < kFirstPort + kPortCount; ++n)
    reg << "\"COM" << n << "\"=\"" << LinkPath(dir_, n) << "\"\r\n";
  reg.close();
  RunTool({Wine(), "regedit", "/S", WindowsPath(dir_ + "/ports.reg")});
  RunTool({WineServer(), "-k"});
  RunTool({WineServer(), "-w"});
  // One server for the whole program (gone a minute after the last program, should
  // the tests end without Stop): every varo.exe would otherwise start one.
  RunTool({WineServer(), "-p60"});
}

std::vector<std::string> WinePrefix::RussianLocale() {
  const std::string locales = dir_ + "/locale";
  const std::string name = "ru_RU.UTF-8";
  if (!fs::exists(locales + "/" + name)) {
    fs::create_directories(locales);
    // localedef may end with 1 for mere warnings: what counts is the locale made.
    WaitExit(Spawn({"/usr/bin/localedef", "-i", "ru_RU", "-f", "UTF-8", locales + "/" + name}, {}, -1, -1));
    if (!fs::exists(locales + "/" + name + "/LC_CTYPE"))
      throw std::runtime_error("localedef could not make " + name + " (is the locales package installed?)");
  }
  return {"LOCPATH=" + locales, "LC_ALL=" + name};
}

WinePrefix::~WinePrefix() {
  try {
    Stop();
  } catch (...) {  // at exit nothing is left to report to
  }
}

void WinePrefix::Stop() {
  if (prefix_.empty()) return;
  // A server that is already gone (its -p60 ran out) makes -k fail: the
  // folder goes all the same.
  (void)WaitExit(Spawn({WineServer(), "-k"}, Environment(), -1, -1));
  std::error_code ec;
  fs::remove_all(dir_, ec);
  prefix_.clear();
}

std::vector<std::string> WinePrefix::Environment() const {
  return {"WINEPREFIX=" + prefix_, "WINEARCH=win64", "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
          "DISPLAY=", "VARO_PACKAGE_KEY="};
}

std::vector<std::string> WinePrefix::CommandLine(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {Wine(), WindowsBinDir() + "/varo.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void WinePrefix::RunTool(const std::vector<std::string>& args) {
  const int code = WaitExit(Spawn(args, Environment(), -1, -1));
  if (code != 0) throw std::runtime_error(args.front() + " " + (args.size() > 1 ? args[1] : "") + " failed: " + std::to_string(code));
}

void WinePrefix::Map(int n, const std::string& ptyPath) {
  if (n < kFirstPort || n >= kFirstPort + kPortCount) throw std::invalid_argument("no such mapped port");
  const std::string link = LinkPath(dir_, n);
  const std::string tmp = link + ".new";
  fs::remove(tmp);
  fs::create_symlink(ptyPath, tmp);
  fs::rename(tmp, link);
}

void WinePrefix::Unmap(int n) {
  if (n < kFirstPort || n >= kFirstPort + kPortCount) throw std::invalid_argument("no such mapped port");
  fs::remove(LinkPath(dir_, n));
}

void WinePrefix::UnmapAll() {
  for (int n = kFirstPort; n < kFirstPort + kPortCount; ++n) Unmap(n);
}

std::string WinePrefix::WindowsPath(const std::string& linuxPath) {
  std::string p = "Z:" + linuxPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

WineResult WinePrefix::Run(const std::vector<std::string>& args) { return RunProgram({}, args, {}); }

std::string WinePrefix::FindWindowsProgram(const std::string& fileName) {
  const std::string bin = WindowsBinDir();
  if (bin.empty()) return {};
  if (fs::exists(bin + "/" + fileName)) return bin + "/" + fileName;
  std::error_code ec;
  const fs::path build = fs::path(bin).parent_path();
  for (fs::recursive_directory_iterator it(build, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == fileName) return it->path().string();
  return {};
}

WineResult WinePrefix::RunProgram(const std::string& exe, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env) {
  const std::string outPath = dir_ + "/out.txt";
  const std::string errPath = dir_ + "/err.txt";
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = CommandLine(args);
  if (!exe.empty()) argv[1] = exe;
  std::vector<std::string> fullEnv = Environment();
  fullEnv.insert(fullEnv.end(), env.begin(), env.end());
  const pid_t pid = Spawn(argv, fullEnv, out, err);
  close(out);
  close(err);
  WineResult r;
  r.exitCode = WaitExit(pid);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  return r;
}

}  // namespace varo::test
