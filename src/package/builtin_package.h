#pragma once
// The package built into the program (Qt resources under :/firmware/).

namespace varo {

// Registers the built-in package's resources; safe to call more than once.
// Programs that link varo_builtin call it before the first load.
void InitBuiltinPackage();

}  // namespace varo
