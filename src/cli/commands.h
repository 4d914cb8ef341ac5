#pragma once
// The varo subcommands. Each cmd_<name>.cpp holds its option struct, its run
// and its Make<Name>Command; main.cpp adds them all in one list.
#include <CLI/CLI.hpp>

#include <functional>
#include <ostream>
#include <vector>

#include "serial/port_identity.h"

namespace varo::cli {

// An unknown option, a malformed or out-of-range value, a missing required one
// (the BSD convention's EX_USAGE); failures of the job itself are 1 and 2.
inline constexpr int kExitUsage = 64;

// The line speeds a port takes: above 0, and no more than any UART we know runs.
inline const CLI::Range kLineSpeedRange(1u, 12000000u);

struct Command {
  CLI::App* sub = nullptr;   // the subcommand added to the application
  std::function<int()> run;  // runs it after parsing; returns the exit code
};

using CommandFactory = Command (*)(CLI::App& app);

Command MakeDetectCommand(CLI::App& app);
Command MakePackCommand(CLI::App& app);
Command MakeInspectCommand(CLI::App& app);
Command MakePortsCommand(CLI::App& app);
Command MakeRecordCommand(CLI::App& app);
Command MakeRegsCommand(CLI::App& app);
Command MakeSerialCommand(CLI::App& app);
Command MakeStationCommand(CLI::App& app);
Command MakeUpdateCommand(CLI::App& app);
Command MakeSimCommand(CLI::App& app);

// What `varo ports` prints for a list: a table with a header line and one
// line per port (or "no serial ports"), or a JSON array.
void PrintPorts(const std::vector<serial::PortIdentity>& ports, bool json, std::ostream& out);

}  // namespace varo::cli
