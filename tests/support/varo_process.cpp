// Runs the varo tool as a child process and captures its standard output.
#include "varo_process.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace varo::test {

namespace {

ChildProcess::Options ChildOptions(const VaroProcess::Options& o) {
  ChildProcess::Options c;
  c.env = o.env;
  c.runAs = o.runAs;
  c.fileSizeLimit = o.fileSizeLimit;
  return c;
}

}  // namespace

VaroProcess::VaroProcess(const std::vector<std::string>& args, const Options& options)
    : child_(VaroCommand(args), ChildOptions(options)) {}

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
