#pragma once
// Bytes as hexadecimal text ("7E 08 02"), the way varo and the transfer log
// show them. Shared by the program and the device simulator.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace varo::wire {

// Two upper-case digits per byte, one space between bytes.
std::string BytesToHex(std::span<const std::uint8_t> bytes);

}  // namespace varo::wire
