// libFuzzer entry for register values from a device; the checks live in
// device_input.h so the device tests replay kept inputs through them.
#include "device_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varo::fuzz::RunRegisterValueInput(data, size);
  return 0;
}
