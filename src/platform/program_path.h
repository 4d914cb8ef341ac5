#pragma once
// The running program's own file, as the system knows it (not argv[0], which
// a caller may set to anything).
#include <filesystem>
#include <string>

namespace varo {

// The program file; empty when the system does not tell.
std::filesystem::path ProgramPath();

// The program's folder with a separator at its end, or "./" when unknown.
std::string ProgramFolder();

// The program file's name without its folder ("varo", "Loader.exe").
std::string ProgramFileName();

}  // namespace varo
