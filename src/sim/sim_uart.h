#pragma once
// What a UART hears of bytes sent at another line speed: a receiver finds a
// start bit on a falling edge and samples each bit in its own middle, so bytes
// at a foreign speed arrive as other bytes, or not at all when the stop bit is
// not where it looks for it. Both ends are 8N1; parity is not modelled (a pty
// carries none).
#include <cstdint>
#include <span>
#include <vector>

namespace varo::sim {

// The bytes a receiver at rxSpeed takes from `bytes` sent back to back at
// txSpeed. Equal speeds give the bytes unchanged; a receiver within a few per
// cent of the sender still hears them right, as a real one does. Bytes with a
// framing error are dropped. A speed of 0 (a line hung up) carries nothing.
std::vector<std::uint8_t> HeardAtSpeed(std::span<const std::uint8_t> bytes, std::uint32_t txSpeed,
                                       std::uint32_t rxSpeed);

}  // namespace varo::sim
