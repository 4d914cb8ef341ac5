// Protocol text on Windows: the system's ANSI code page through its own
// conversion, as every 8-bit text of the program is written.
#include "package/ansi_text.h"

#include <windows.h>

namespace varo {

namespace {

std::wstring Widen(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::string Narrow(UINT codePage, const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::string AnsiToUtf8(const std::string& bytes) { return Narrow(CP_UTF8, Widen(CP_ACP, bytes)); }

// Characters the code page lacks become its default character ("?").
std::string Utf8ToAnsi(const std::string& text) { return Narrow(CP_ACP, Widen(CP_UTF8, text)); }

}  // namespace varo
