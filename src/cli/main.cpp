// The varo program: adds every subcommand, parses, runs the one asked for.
#include <CLI/CLI.hpp>

#include <QCoreApplication>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "serial/visible_text.h"
#include "serial/wording.h"
#include "varo_version.h"

namespace {

// Edits (insert, delete, replace a character) that turn one word into another.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A first word that is no command is named, with the command nearest to it,
// rather than left to "a subcommand is required".
int RefuseUnknownCommand(const CLI::App& app, const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].empty() || args[1][0] == '-') return 0;
  std::string nearest;
  std::size_t best = std::string::npos;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == args[1]) return 0;
    const std::size_t d = EditDistance(args[1], sub->get_name());
    if (d < best) {
      best = d;
      nearest = sub->get_name();
    }
  }
  std::cerr << "varo: unknown command \"" << varo::wire::VisibleText(args[1]) << "\"";
  if (best <= 3) std::cerr << "; the nearest is \"" << nearest << "\"";
  std::cerr << "\nRun varo --help for the commands.\n";
  return varo::cli::kExitUsage;
}

}  // namespace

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
  if (const int code = RefuseUnknownCommand(app, args); code != 0) return code;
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
