#pragma once
// Bits of the line settings' flag word (the driver's control flags) that have
// a counterpart on this platform.
#include <cstdint>

namespace varo::serial::detail {

inline constexpr std::uint32_t kFlagParityCheck = 0x0002;
inline constexpr std::uint32_t kFlagOutxCtsFlow = 0x0004;
inline constexpr std::uint32_t kFlagOutX = 0x0100;
inline constexpr std::uint32_t kFlagInX = 0x0200;
// Two-bit line control fields: 0 line off, 1 line on, 2 handshake.
inline constexpr std::uint32_t kLineControlHandshake = 2;

constexpr std::uint32_t DtrControl(std::uint32_t flags) { return (flags >> 4) & 3; }
constexpr std::uint32_t RtsControl(std::uint32_t flags) { return (flags >> 12) & 3; }

}  // namespace varo::serial::detail
