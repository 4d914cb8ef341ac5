#pragma once
// One simulated device on a pseudo-terminal, served until a signal or the
// time limit ends it.
#include <iosfwd>

#include "sim/sim_options.h"

namespace varo::sim {

// Prints the pty path as the first line of `out`, then serves. SIGTERM and
// SIGINT end it (state written, result 0), SIGUSR1 writes the state. Returns
// the process exit code.
int RunSimulator(const SimOptions& options, std::ostream& out, std::ostream& err);

}  // namespace varo::sim
