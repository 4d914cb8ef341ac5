#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "cli/command_registry.h"
#include "varo_version.h"

namespace varo::cli {

static std::vector<CommandFactory>& Factories() {
  static std::vector<CommandFactory> factories;
  return factories;
}

bool RegisterCommand(CommandFactory factory) {
  Factories().push_back(factory);
  return true;
}

}  // namespace varo::cli

int main(int argc, char** argv) {
  // QtCore serves settings, resources and text codecs; no event loop runs.
  QCoreApplication qtCore(argc, argv);
  CLI::App app{"varo - Varo FirmWare Update, command-line tool"};
  app.set_version_flag("--version", std::string("varo ") + varo::kVersion);
  app.require_subcommand(1);
  std::vector<varo::cli::Command> commands;
  for (auto factory : varo::cli::Factories()) commands.push_back(factory(app));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Usage errors are failures too; scripts read 1.
    return app.exit(e) == 0 ? 0 : 1;
  }
  for (auto& command : commands)
    if (command.sub != nullptr && command.sub->parsed()) return command.run();
  return 1;
}
