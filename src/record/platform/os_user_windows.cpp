// The operator on Windows: the logged-on user's name.
#include <windows.h>

#include <string>

#include "record/station.h"

namespace varo::record {

std::string OperatorName() {
  wchar_t name[257];
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size == 0) return "unknown";
  // On success size counts the terminating null, so size - 1 converts only the name's characters;
  // this first call, with no output buffer, returns the UTF-8 byte count needed.
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size - 1), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size - 1), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace varo::record
