#pragma once
// The one conversion between 8-bit protocol texts and display text (UTF-8),
// through the system's 8-bit encoding: the ANSI code page on Windows, the
// locale's character set on POSIX (ansi_text_<system>.cpp).
#include <string>

namespace varo {

std::string AnsiToUtf8(const std::string& bytes);
std::string Utf8ToAnsi(const std::string& text);

}  // namespace varo
