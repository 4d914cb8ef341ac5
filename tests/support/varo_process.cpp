// Runs the varo tool as a child process and captures its standard output.
#include "varo_process.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "temp_dir.h"

namespace varo::test {

namespace {

namespace fs = std::filesystem;

// Throws unless every folder from the root down to `dir` lets others in.
void RequireOthersMayEnter(const fs::path& dir) {
  for (fs::path p = fs::absolute(dir); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
      throw std::runtime_error("running varo as another user needs a folder others may enter for its copy; " +
                               p.string() + " is not (set TMPDIR to one)");
    if (p == p.parent_path()) break;
  }
}

// The user a run drops to may not reach the build (a clone under /root or in
// a folder of mktemp -d): such runs start a copy of the program in a folder
// of the system's temporary folder that anyone may enter, made once per test
// process and removed at its end.
std::string ProgramOthersMayRun(const std::string& program) {
  struct Copy {
    std::unique_ptr<TempDir> dir;
    std::string path;
  };
  static const Copy copy = [&] {
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec;
    Copy c{std::make_unique<TempDir>("varo-for-another-user"), {}};
    fs::permissions(c.dir->Path(), open);
    RequireOthersMayEnter(c.dir->Path());
    const fs::path target = fs::path(c.dir->Path()) / "varo";
    fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, open);
    c.path = target.string();
    return c;
  }();
  return copy.path;
}

std::vector<std::string> Command(const std::vector<std::string>& args, const VaroProcess::Options& options) {
  std::vector<std::string> argv = VaroCommand(args);
  if (options.runAs) argv.front() = ProgramOthersMayRun(argv.front());
  return argv;
}

ChildProcess::Options ChildOptions(const VaroProcess::Options& o) {
  ChildProcess::Options c;
  c.env = o.env;
  c.runAs = o.runAs;
  c.fileSizeLimit = o.fileSizeLimit;
  return c;
}

}  // namespace

VaroProcess::VaroProcess(const std::vector<std::string>& args, const Options& options)
    : child_(Command(args, options), ChildOptions(options)) {}

VaroResult VaroProcess::Wait() {
  VaroResult r;
  r.exitCode = child_.Finish();
  r.out = child_.Output();
  return r;
}

VaroResult RunVaro(const std::vector<std::string>& args, const VaroProcess::Options& options) {
  VaroProcess p(args, options);
  return p.Wait();
}

VaroResult RunVaroLine(const std::string& args) {
  const char* dir = std::getenv("VARO_BIN_DIR");
  const std::string cmd = std::string(dir ? dir : ".") + "/varo " + args + " 2>&1";
  VaroResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace varo::test
