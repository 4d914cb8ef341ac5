// What the system-specific ProgramPath gives, shaped for the callers.
#include "platform/program_path.h"

#include "platform/utf8_path.h"

namespace varo {

// An empty ProgramPath gives "./"; otherwise the parent folder gets a separator only if it lacks
// one, so "/usr/bin/varo" yields "/usr/bin/".
std::string ProgramFolder() {
  const std::filesystem::path exe = ProgramPath();
  if (exe.empty()) return "./";
  std::string folder = Utf8FromPath(exe.parent_path());
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (folder.empty() || (folder.back() != '/' && folder.back() != separator)) folder += separator;
  return folder;
}

std::string ProgramFileName() { return Utf8FromPath(ProgramPath().filename()); }

}  // namespace varo
