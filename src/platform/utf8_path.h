#pragma once
// Paths travel through the program as UTF-8 in std::string, as Qt and SQLite
// hand them over and as the command line is read. These are the only ways
// between that text and a filesystem path: a path made from a plain string
// would read it in the ANSI code page on Windows, and a folder named in
// Cyrillic (or anything the code page lacks) would be missed.
#include <filesystem>
#include <string>
#include <string_view>

namespace varo {

std::filesystem::path PathFromUtf8(std::string_view text);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace varo
