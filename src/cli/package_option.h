#pragma once
// --package FILE and --port as the commands that talk to devices check them
// before any port is opened: a named package must be that file and load, and
// a port name must not be empty (an unset variable in a script).
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "package/package_loading.h"

#include "platform/utf8_path.h"

namespace varo::cli {

// Why a path cannot be a package file, or nullptr when it is a regular file.
inline const char* NotAPackageFile(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  switch (fs::status(path, ec).type()) {
    case fs::file_type::regular: return nullptr;
    case fs::file_type::not_found: return "no such file";
    case fs::file_type::directory: return "is a folder, not a package file";
    case fs::file_type::fifo: return "is a named pipe (FIFO), not a package file";
    case fs::file_type::character: return "is a character device, not a package file";
    case fs::file_type::block: return "is a block device, not a package file";
    case fs::file_type::socket: return "is a socket, not a package file";
    default: return ec ? "cannot be looked at (no permission?)" : "is not a regular file";
  }
}

// Loads the package for a command into `pkg`. Without a name: the built-in
// one, else loader.frm, as the window does, its failure going to `report`.
// A named package that is missing or does not load ends the command: the
// reason in the history and on stderr, and 1 returned. Returns 0 otherwise.
// `why`, when given, gets the reason without the command's name.
inline int LoadCommandPackage(const std::string& command, const std::string& named, PackageRef& pkg,
                              const std::function<void(const std::string&)>& report, std::string* why = nullptr) {
  if (named.empty()) {
    LoadConfigBin({}, pkg, report);
    return 0;
  }
  const std::string path = Utf8FromPath(std::filesystem::absolute(PathFromUtf8(named)));
  // The window's /F falls back to the newest package beside a missing one; a
  // script that names a file means that file. Only its kind is asked (a stat,
  // no open): a FIFO would hold the command, /dev/zero would never end.
  if (const char* what = NotAPackageFile(PathFromUtf8(path))) {
    report(path + " - " + what);
    const std::string reason = "--package " + named + ": " + what;
    std::cerr << "varo " << command << ": " << reason << "\n";
    if (why != nullptr) *why = reason;
    return 1;
  }
  if (!LoadConfigBin(path, pkg, report)) {
    // A refused signature is no reading error: its message says which refusal.
    const std::string reason =
        "--package " + named + ": " + (pkg->Signature.Refused() ? "" : "cannot be read: ") + pkg->FileErrorText;
    std::cerr << "varo " << command << ": " << reason << "\n";
    if (why != nullptr) *why = reason;
    return 1;
  }
  return 0;
}

// 1 after saying so on stderr when a port name is empty or blank; else 0.
inline int RefuseEmptyPortNames(const std::string& command, const std::vector<std::string>& ports,
                                std::string* why = nullptr) {
  for (const auto& p : ports) {
    if (p.find_first_not_of(" \t") != std::string::npos) continue;
    const std::string reason = "--port: empty port name (an unset variable?)";
    std::cerr << "varo " << command << ": " << reason << "\n";
    if (why != nullptr) *why = reason;
    return 1;
  }
  return 0;
}

}  // namespace varo::cli
