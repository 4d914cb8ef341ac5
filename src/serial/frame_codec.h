#pragma once
// Byte framing of the register protocol: 0x7E flags, 0x7D escapes, a check byte
// that makes the data plus check byte sum to 0 modulo 256.
// Shared by the program and the device simulator.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varo::wire {

inline constexpr std::uint8_t kFrameFlag = 0x7E;
inline constexpr std::uint8_t kFrameEscape = 0x7D;
inline constexpr std::uint8_t kEscapeXor = 0x40;
// Frames are built in a fixed buffer; a data byte is refused once the frame
// already holds more than kFrameBuildLimit bytes.
inline constexpr std::size_t kFrameBufferSize = 512;
inline constexpr std::size_t kFrameBuildLimit = 507;

// Check byte of a payload: two's complement of its 8-bit sum.
std::uint8_t FrameCheckByte(std::span<const std::uint8_t> data);

// Builds the frame into out (kFrameBufferSize bytes). Returns its length, or 0
// when the payload is too long to frame (nothing usable is left in out).
std::size_t EncodeFrame(std::span<const std::uint8_t> data, std::uint8_t* out);

// Convenience form; empty when the payload is too long.
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> data);

// Receive side, one byte at a time, into a caller's buffer of maxLen bytes.
// Bytes before a start flag are kept as data; a flag while nothing is stored is
// a leading flag and ignored; the closing flag itself is stored.
class FrameReceiver {
 public:
  FrameReceiver(std::uint8_t* buffer, std::int32_t maxLen) : buffer_(buffer), maxLen_(maxLen) {}

  // Takes one received byte. Returns true when the frame is over: the end flag
  // arrived or the buffer reached maxLen - 1 bytes.
  bool Push(std::uint8_t byte);
  void Reset();

  std::int32_t Count() const { return count_; }
  std::uint8_t Sum() const { return sum_; }
  bool Ended() const { return ended_; }
  bool Full() const { return count_ >= maxLen_ - 1; }

 private:
  std::uint8_t* buffer_;
  std::int32_t maxLen_;
  std::int32_t count_ = 0;
  std::uint8_t sum_ = 0;
  bool escape_ = false;
  bool ended_ = false;
};

}  // namespace varo::wire
