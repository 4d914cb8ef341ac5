#pragma once
// Each varo subcommand lives in its own cmd_*.cpp and registers itself here:
//   static const bool registered = varo::cli::RegisterCommand(&MakeInspectCommand);
#include <CLI/CLI.hpp>

#include <functional>

namespace varo::cli {

struct Command {
  CLI::App* sub = nullptr;   // the subcommand added to the application
  std::function<int()> run;  // runs it after parsing; returns the exit code
};

using CommandFactory = Command (*)(CLI::App& app);

bool RegisterCommand(CommandFactory factory);

}  // namespace varo::cli
