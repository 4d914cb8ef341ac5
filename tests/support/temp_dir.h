#pragma once
// A folder of a test's own in the system's temporary folder, removed with
// everything in it.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace varo::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "varo-test") {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error("temporary folder: " + ec.message());
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory is false for a name that exists: then another one.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = base / (prefix + "-" + std::to_string(random() % 1000000000));
      if (fs::create_directory(candidate, ec)) {
        path_ = candidate.string();
        return;
      }
      if (ec) throw std::runtime_error("temporary folder " + candidate.string() + ": " + ec.message());
    }
    throw std::runtime_error("no free name for a temporary folder in " + base.string());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace varo::test
