/*
 * Checks CRC-32 against the check value for "123456789" and shows that the raw update can be
 * chained from an all-ones start with a final inversion. It also checks CRC-16 under several
 * polynomial and initial-value pairs. With zero length, each function returns its starting value.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/CRCUnit.h"

namespace varo {
namespace {

const std::string kCheck = "123456789";

TEST(Crc32, CheckValuesAndChaining) {
  EXPECT_EQ(Crc32(kCheck.data(), kCheck.size()), 0xCBF43926u);
  EXPECT_EQ(Crc32(kCheck.data(), 0), 0u);
  // The raw update can be split anywhere and started with all ones.
  const std::uint32_t first = Crc32Update(0xFFFFFFFFu, kCheck.data(), 4);
  EXPECT_EQ(~Crc32Update(first, kCheck.data() + 4, kCheck.size() - 4), 0xCBF43926u);
  // A null pointer with a non-zero length leaves the running value as it was.
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 10), 0x12345678u);
}

TEST(Crc16, XmodemAndOtherParameters) {
  struct Case { std::uint16_t poly, init, expected; };
  const Case cases[] = {
      {0x1021, 0x0000, 0x31C3},  // CRC-16/XMODEM
      {0x1021, 0xFFFF, 0x29B1},  // CRC-16/CCITT-FALSE
      {0x8005, 0x0000, 0xFEE8},  // CRC-16/UMTS
  };
  for (const auto& c : cases)
    EXPECT_EQ(Crc16(kCheck.data(), kCheck.size(), c.poly, c.init), c.expected) << std::hex << c.poly;
  EXPECT_EQ(Crc16(kCheck.data(), 0, 0x1021, 0xABCD), 0xABCD);
}

}  // namespace
}  // namespace varo
