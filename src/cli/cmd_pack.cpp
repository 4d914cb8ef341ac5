// varo pack --image FILE --out PACKAGE [settings]: writes a firmware package.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "package/tools/pack_options.h"

namespace varo::cli {

namespace {

// RunPack writes its report to stdout and its errors into a buffer. Each buffered line then goes
// to stderr with a "varo pack: " prefix, so a message of several lines carries the prefix on every
// line. RunPack's exit code is returned unchanged.
int Run(const pack::PackRequest& request) {
  std::ostringstream errors;
  const int code = pack::RunPack(request, std::cout, errors);
  std::istringstream lines(errors.str());
  for (std::string line; std::getline(lines, line);) std::cerr << "varo pack: " << line << "\n";
  return code;
}

}  // namespace

// The request is held by a shared_ptr that the lambda captures. This keeps the values CLI11 parses
// into it alive until the command runs, after parsing has finished.
Command MakePackCommand(CLI::App& app) {
  auto request = std::make_shared<pack::PackRequest>();
  auto* sub = app.add_subcommand("pack", "write a firmware package from an image and settings");
  pack::AddPackOptions(*sub, *request);
  return {sub, [request] { return Run(*request); }};
}

}  // namespace varo::cli
