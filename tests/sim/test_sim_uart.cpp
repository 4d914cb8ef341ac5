// What a UART at one line speed hears of bytes sent at another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_uart.h"

namespace varo::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

struct UartCase {
  const char* name;
  Bytes sent;
  std::uint32_t tx, rx;
  Bytes heard;
};

TEST(HeardAtSpeed, ReceiverSamplesTheSendersBits) {
  const Bytes text = {'V', 'A', 'R', 'O', '-', 'B', 'O', 'O', 'T', '\r', '\n'};
  const UartCase cases[] = {
      {"same speed", B({0x7E, 0x08, 0x02, 0xF6, 0x7E}), 9600, 9600, B({0x7E, 0x08, 0x02, 0xF6, 0x7E})},
      {"1.5 % slow receiver", text, 115200, 113472, text},
      {"1.5 % fast receiver", text, 115200, 116928, text},
      // The built-in package's reset command at 9600 into a bootloader at
      // 115200: every bit lasts twelve of the receiver's, so it sees only long
      // low stretches with no stop bit, never the block start 01.
      {"9600 into 115200", B({0xAA, 0x55, 0x01}), 9600, 115200, {}},
      // A "C" at 115200 is a short dip to a receiver at 9600: a start bit, then
      // idle line.
      {"115200 into 9600", B({'C'}), 115200, 9600, B({0xFF})},
      {"hung-up line", B({0x01}), 0, 9600, {}},
      {"nothing sent", {}, 9600, 19200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HeardAtSpeed(c.sent, c.tx, c.rx), c.heard);
  }
}

// Wherever the two speeds differ by a standard step or more, a request frame
// never arrives intact.
TEST(HeardAtSpeed, ForeignSpeedsNeverCarryTheBytes) {
  const Bytes request = B({0x7E, 0x08, 0x00, 0xF8, 0x7E});
  const Bytes text = {'V', 'A', 'R', 'O', '-', 'B', 'O', 'O', 'T', '\r', '\n', 'C', 'C', 'C'};
  const std::uint32_t speeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  for (std::uint32_t tx : speeds)
    for (std::uint32_t rx : speeds) {
      if (tx == rx) continue;
      SCOPED_TRACE(std::to_string(tx) + " into " + std::to_string(rx));
      EXPECT_NE(HeardAtSpeed(request, tx, rx), request);
      EXPECT_NE(HeardAtSpeed(text, tx, rx), text);
    }
}

}  // namespace
}  // namespace varo::sim
