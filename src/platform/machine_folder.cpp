// Trying a folder for writing, the same on every system.
#include "platform/machine_folder.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/utf8_path.h"

namespace varo {

bool FolderWritable(const std::string& folder) {
  if (folder.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = PathFromUtf8(folder);
  if (!fs::is_directory(dir, ec)) return false;
  // A name of our own that no other run picks at the same moment.
  std::random_device random;
  const fs::path probe = dir / (".varo-write-test-" + std::to_string(random()));
  bool ok = false;
  {
    std::ofstream file(probe, std::ios::binary | std::ios::out);
    ok = file.is_open();
  }
  if (ok) fs::remove(probe, ec);
  return ok;
}

}  // namespace varo
