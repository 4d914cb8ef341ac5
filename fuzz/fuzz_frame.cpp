// libFuzzer entry for the serial terminal's framed read: arbitrary line bytes
// reach WriteReadFrame through the scripted link; the first two bytes choose
// the buffer length and the silence budget.
#include <cstdint>
#include <memory>
#include <vector>

#include "fake_link.h"
#include "serial/ComPort31.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varo;
  if (size < 2) return 0;
  const std::int32_t maxLen = 1 + data[0] * 2;  // 1 to 511: up to a whole frame
  const std::int32_t timeOutMs = data[1];
  auto link = std::make_unique<test::FakeLink>();
  link->Send(test::Bytes(data + 2, data + size));
  serial::tComParam param = serial::DefaultDeviceComParam;
  param.Name = "ttyFuzz";
  serial::tRSTerminal term(std::move(link), param, false);
  term.SetTimeOut(16, 16);
  term.SetMaxReadBufferLength(8);
  // Guard bytes after the buffer catch a write past its end.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(maxLen) + 16, 0xA5);
  std::uint8_t sum = 0;
  std::int32_t received = -1;
  const bool ok = term.WriteReadFrame(nullptr, 0, buffer.data(), maxLen, timeOutMs, sum, received);
  for (std::size_t i = static_cast<std::size_t>(maxLen); i < buffer.size(); ++i)
    if (buffer[i] != 0xA5) __builtin_trap();
  if (received < 0 || received > maxLen) __builtin_trap();
  // A good frame: data, a check byte that makes the sum 0, and the end flag.
  if (ok && (sum != 0 || received + 2 > maxLen - 2 || buffer[static_cast<std::size_t>(received) + 1] != 0x7E))
    __builtin_trap();
  return 0;
}
