// The varo program: adds every subcommand, parses, runs the one asked for.
#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "serial/wording.h"
#include "varo_version.h"

int main(int argc, char** argv) {
  using namespace varo::cli;
  // QtCore serves settings, resources and text codecs; no event loop runs.
  QCoreApplication qtCore(argc, argv);
  // Scripts and technicians read varo in any locale: it speaks English.
  varo::SetProgramWording(varo::Wording::kEnglish);
  const Utf8ConsoleOutput utf8Console;
  CLI::App app{"varo - Varo FirmWare Update, command-line tool"};
  app.set_version_flag("--version", std::string("varo ") + varo::kVersion);
  app.require_subcommand(1);
  app.footer("Exit codes: 0 success, 1 failure, 2 nothing found, 64 usage error (an unknown option, a malformed\n"
             "or out-of-range value, a missing required one).");
  // Usage errors, like varo's own, say whose they are.
  app.failure_message([](const CLI::App* a, const CLI::Error& e) {
    std::string who = "varo";
    for (const CLI::App* sub : a->get_subcommands()) who += " " + sub->get_name();
    return who + ": " + e.what() + "\nRun with --help for more information.\n";
  });
  const CommandFactory factories[] = {&MakeDetectCommand, &MakeInspectCommand, &MakePackCommand,
                                      &MakePortsCommand,  &MakeRecordCommand,  &MakeRegsCommand,
                                      &MakeSerialCommand, &MakeStationCommand,
#ifdef VARO_HAS_SIM
                                      &MakeSimCommand,
#endif
                                      &MakeUpdateCommand};
  std::vector<Command> commands;
  for (auto factory : factories) commands.push_back(factory(app));
  // Paths and texts are UTF-8 throughout the program.
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  std::vector<char*> argPointers;
  for (std::string& a : args) argPointers.push_back(a.data());
  try {
    app.parse(static_cast<int>(argPointers.size()), argPointers.data());
  } catch (const CLI::ParseError& e) {
    // A typo is told apart from a failed device: usage errors have their own code.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }
  for (auto& command : commands)
    if (command.sub != nullptr && command.sub->parsed()) return command.run();
  return 1;
}
