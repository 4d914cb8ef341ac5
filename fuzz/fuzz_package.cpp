// libFuzzer entry for package reading; the checks live in package_input.h so
// the test suite replays kept inputs through the very same code.
#include "package_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varo::fuzz::RunPackageInput(data, size);
  return 0;
}
