// Register values and identification texts kept from fuzzing (and the seeds)
// go through the fuzz targets' own checks, which trap on a broken invariant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "device_input.h"

namespace varo::test {
namespace {

namespace fs = std::filesystem;

int Replay(const char* target, void (*run)(const std::uint8_t*, std::size_t)) {
  int replayed = 0;
  for (const char* kind : {"regressions", "corpus"}) {
    const fs::path folder = fs::path(VARO_FUZZ_DIR) / kind / target;
    if (!fs::exists(folder)) continue;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().filename() == ".keep") continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(e.path().string());
      run(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  return replayed;
}

TEST(FuzzInputs, RegisterValuesReplay) { EXPECT_GT(Replay("register_value", &fuzz::RunRegisterValueInput), 0); }

TEST(FuzzInputs, IdentificationTextsReplay) { EXPECT_GT(Replay("ident", &fuzz::RunIdentInput), 0); }

}  // namespace
}  // namespace varo::test
