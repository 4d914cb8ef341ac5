#include "sim/sim_uart.h"

#include <numeric>

namespace varo::sim {

namespace {

constexpr int kBitsPerByte = 10;  // start, 8 data, stop

// The line level in the sender's bit slot `slot`: idle (high) before and after.
bool LevelInSlot(std::span<const std::uint8_t> bytes, std::int64_t slot) {
  if (slot < 0 || slot >= static_cast<std::int64_t>(bytes.size()) * kBitsPerByte) return true;
  const auto bit = static_cast<int>(slot % kBitsPerByte);
  if (bit == 0) return false;
  if (bit == kBitsPerByte - 1) return true;
  return ((bytes[static_cast<std::size_t>(slot / kBitsPerByte)] >> (bit - 1)) & 1) != 0;
}

}  // namespace

std::vector<std::uint8_t> HeardAtSpeed(std::span<const std::uint8_t> bytes, std::uint32_t txSpeed,
                                       std::uint32_t rxSpeed) {
  if (txSpeed == 0 || rxSpeed == 0) return {};
  if (txSpeed == rxSpeed) return {bytes.begin(), bytes.end()};
  // Time in units that make both bit times whole: a sender's bit lasts txBit,
  // a receiver's rxBit; half a receiver's bit is whole too.
  const std::uint64_t g = std::gcd(txSpeed, rxSpeed);
  const std::int64_t txBit = static_cast<std::int64_t>(rxSpeed / g) * 2;
  const std::int64_t rxBit = static_cast<std::int64_t>(txSpeed / g) * 2;
  const auto levelAt = [&](std::int64_t t) { return LevelInSlot(bytes, t / txBit); };
  const std::int64_t slots = static_cast<std::int64_t>(bytes.size()) * kBitsPerByte;

  std::vector<std::uint8_t> heard;
  std::int64_t slot = 0;  // where the search for the next falling edge goes on
  while (slot < slots) {
    // A start bit begins where the line falls from high to low.
    if (!(LevelInSlot(bytes, slot - 1) && !LevelInSlot(bytes, slot))) {
      ++slot;
      continue;
    }
    const std::int64_t start = slot * txBit;
    const auto sample = [&](int bit) { return levelAt(start + bit * rxBit + rxBit / 2); };
    if (sample(0)) {  // too short for a start bit: a glitch
      ++slot;
      continue;
    }
    std::uint8_t value = 0;
    for (int bit = 1; bit <= 8; ++bit)
      if (sample(bit)) value = static_cast<std::uint8_t>(value | (1u << (bit - 1)));
    if (sample(kBitsPerByte - 1)) heard.push_back(value);  // else a framing error: dropped
    // The receiver looks for the next start once the stop bit is sampled.
    const std::int64_t stopSample = start + (kBitsPerByte - 1) * rxBit + rxBit / 2;
    slot = stopSample / txBit + 1;
    // A stop sample in the middle of a low slot: that slot's fall is behind it.
  }
  return heard;
}

}  // namespace varo::sim
