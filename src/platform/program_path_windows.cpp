// The program file on Windows: the file of the process's own module.
#include "platform/program_path.h"

#include <windows.h>

#include <vector>

namespace varo {

std::filesystem::path ProgramPath() {
  // Long paths may exceed MAX_PATH: grow until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace varo
