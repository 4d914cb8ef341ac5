// The program file on Linux: the kernel's link for the running process.
#include "platform/program_path.h"

namespace varo {

std::filesystem::path ProgramPath() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace varo
