#pragma once
#include <cstdint>
#include <vector>

namespace varo {
// A byte buffer: the firmware image and the reset command.
using TDataBuf = std::vector<std::uint8_t>;
}  // namespace varo
