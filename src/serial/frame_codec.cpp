/*
 * Builds register-protocol frames and takes them apart byte by byte. EncodeFrame writes a start
 * flag, each data byte escaped, the escaped FrameCheckByte and an end flag. FrameReceiver::Push
 * removes the escapes and sums the unescaped bytes, so after a whole correct frame its Sum() is 0.
 * A receiver needs Reset before it takes another frame.
 */
#include "serial/frame_codec.h"

namespace varo::wire {

std::uint8_t FrameCheckByte(std::span<const std::uint8_t> data) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
  // Example: payload 01 02 sums to 3, the check byte is 0xFD, and 3 + 0xFD = 0x100, which is 0
  // modulo 256.
  return static_cast<std::uint8_t>(-sum);
}

namespace {
void PutEscaped(std::uint8_t byte, std::uint8_t* out, std::size_t& len) {
  if (byte == kFrameFlag || byte == kFrameEscape) {
    out[len++] = kFrameEscape;
    // Example: 0x7E goes out as 7D 5E.
    out[len++] = static_cast<std::uint8_t>(byte ^ kEscapeXor);
  } else {
    out[len++] = byte;
  }
}
}  // namespace

std::size_t EncodeFrame(std::span<const std::uint8_t> data, std::uint8_t* out) {
  std::size_t len = 0;
  out[len++] = kFrameFlag;
  for (std::uint8_t b : data) {
    // Checked before each data byte: at most 509 bytes after the last one, plus up to three for
    // check byte and flag, stays within 512.
    if (len > kFrameBuildLimit) return 0;
    PutEscaped(b, out, len);
  }
  PutEscaped(FrameCheckByte(data), out, len);
  out[len++] = kFrameFlag;
  return len;
}

std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> frame(kFrameBufferSize);
  // A refused payload returns length 0, so the vector ends up empty.
  frame.resize(EncodeFrame(data, frame.data()));
  return frame;
}

bool FrameReceiver::Push(std::uint8_t byte) {
  if (byte == kFrameEscape) {
    escape_ = true;
  } else if (byte == kFrameFlag) {
    if (count_ > 0) {
      buffer_[count_++] = byte;
      ended_ = true;
      return true;
    }
  } else {
    // The unescaped value enters the sum, matching what the check byte was computed on.
    const std::uint8_t stored = escape_ ? static_cast<std::uint8_t>(byte ^ kEscapeXor) : byte;
    escape_ = false;
    buffer_[count_++] = stored;
    sum_ = static_cast<std::uint8_t>(sum_ + stored);
  }
  return Full();
}

void FrameReceiver::Reset() {
  count_ = 0;
  sum_ = 0;
  escape_ = false;
  ended_ = false;
}

}  // namespace varo::wire
