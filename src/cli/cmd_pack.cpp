// varo pack --image FILE --out PACKAGE [settings]: writes a firmware package.
#include <iostream>

#include "cli/command_registry.h"
#include "package/tools/pack_options.h"

namespace varo::cli {
namespace {

Command MakePackCommand(CLI::App& app) {
  static pack::PackRequest request;
  auto* sub = app.add_subcommand("pack", "write a firmware package from an image and settings");
  pack::AddPackOptions(*sub, request);
  return {sub, [] { return pack::RunPack(request, std::cout, std::cerr); }};
}

static const bool registered = RegisterCommand(&MakePackCommand);

}  // namespace
}  // namespace varo::cli
