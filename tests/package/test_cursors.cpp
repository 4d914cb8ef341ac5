/*
 * Tests the cursor helpers that write or read raw bytes and strings with a 32-bit little-endian
 * count through a pointer passed by reference, bounded by an end pointer. A move past the end
 * throws EFileFormatError with code 0xF0000003 and must leave both the cursor and the buffer
 * untouched. ExpectBoundsError checks the message, the code and that the cursor stayed put. The
 * file also covers the error class hierarchy and HexTextToBytes with its limit and its
 * space-skipping flag.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/UnitUtils.h"

namespace varo {
namespace {

// Runs `op` expecting an EFileFormatError with `message` and the bounds code,
// and checks the cursor stayed where it was.
void ExpectBoundsError(const std::function<void(std::uint8_t*&)>& op, std::uint8_t* start,
                       const std::string& message) {
  // op moves only this copy, so the check after the try can compare it with start.
  std::uint8_t* cursor = start;
  try {
    op(cursor);
    ADD_FAILURE() << "no error, expected " << message;
  } catch (const EFileFormatError& e) {
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(e.ErrorCode, 0xF0000003u);
  }
  // The position is checked even when no exception was thrown.
  EXPECT_EQ(cursor, start) << message;
}

TEST(FileErrors, HierarchyAndCodes) {
  try {
    throw EFileFormatError("Invalid config format", kErrConfigFormat);
  } catch (const EInOutError& e) {  // caught as the I/O base
    EXPECT_STREQ(e.what(), "Invalid config format");
    EXPECT_EQ(e.ErrorCode, 0xF0000001u);
    // The error is caught through EInOutError and must still be an EFileError, so handlers at
    // either level see it.
    EXPECT_NE(dynamic_cast<const EFileError*>(&e), nullptr);
  }
  EXPECT_EQ(kErrCorrupted, 0xF0000002u);
}

TEST(Cursors, WritesAndReadsRoundTrip) {
  std::vector<std::uint8_t> buf(64, 0xEE);
  std::uint8_t* w = buf.data();
  const std::uint8_t* end = buf.data() + buf.size();
  const std::uint8_t raw[3] = {1, 2, 3};
  PutBytes(raw, w, 3, end);
  PutAnsiStr("ab\xF0", w, end);
  PutAnsiStr("", w, end);
  PutWideStr(u"\u0416\U0001F600", w, end);  // includes a surrogate pair: 3 code units
  // 3 raw bytes, 4 + 3 for "ab\xF0", 4 for the empty string, then 4 + 3 × 2 for the three UTF-16
  // units: 24 bytes in all.
  EXPECT_EQ(w - buf.data(), 3 + 7 + 4 + 4 + 6);
  // Little-endian count, bytes as stored.
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 3, buf.begin() + 10),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 'a', 'b', 0xF0}));
  // Byte 14 is the low byte of the wide string's count, which is 3 units. Bytes 18 and 19 hold
  // 0x0416 low byte first.
  EXPECT_EQ(buf[14], 3);
  EXPECT_EQ(buf[18], 0x16);
  EXPECT_EQ(buf[19], 0x04);

  std::uint8_t* r = buf.data();
  std::uint8_t got[3];
  std::string a, empty = "x";
  std::u16string wide;
  TakeBytes(r, got, 3, end);
  TakeAnsiStr(r, a, end);
  // The target is preset to "x" so the test can show that an empty string replaces it.
  TakeAnsiStr(r, empty, end);
  TakeWideStr(r, wide, end);
  EXPECT_EQ(std::memcmp(got, raw, 3), 0);
  EXPECT_EQ(a, "ab\xF0");
  EXPECT_EQ(empty, "");
  EXPECT_EQ(wide, u"\u0416\U0001F600");
  EXPECT_EQ(r, w);
}

TEST(Cursors, ExactFitAndZeroAtEnd) {
  std::uint8_t buf[8] = {};
  std::uint8_t* c = buf;
  const std::uint8_t* end = buf + sizeof buf;
  // A count of 0 is assumed when the limit is reached.
  PutAnsiStr("abcd", c, end);  // 4 + 4 bytes: exactly full
  EXPECT_EQ(c, end);
  // Zero-length copies right at the end succeed and do not move the cursor.
  TakeBytes(c, nullptr, 0, end);
  PutBytes(nullptr, c, 0, end);
  EXPECT_EQ(c, end);
}

TEST(Cursors, CrossingTheEndFailsWithoutMoving) {
  std::vector<std::uint8_t> buf(12, 0);
  std::uint8_t* s = buf.data();
  const std::uint8_t* end = s + buf.size();
  std::uint8_t sink[32];
  ExpectBoundsError([&](std::uint8_t*& c) { PutBytes(sink, c, 13, end); }, s, "Data copy error 1");
  // SIZE_MAX must be refused as too large rather than wrapping the pointer.
  ExpectBoundsError([&](std::uint8_t*& c) { PutBytes(sink, c, SIZE_MAX, end); }, s, "Data copy error 1");
  ExpectBoundsError([&](std::uint8_t*& c) { TakeBytes(c, sink, 13, end); }, s, "Data copy error 2");
  ExpectBoundsError([&](std::uint8_t*& c) { TakeBytes(c, sink, SIZE_MAX, end); }, s, "Data copy error 2");
  // "123456789" needs 4 + 9 = 13 bytes against 12. Below, u"12345" needs 4 + 10 = 14.
  ExpectBoundsError([&](std::uint8_t*& c) { PutAnsiStr("123456789", c, end); }, s, "String copy error 1");
  ExpectBoundsError([&](std::uint8_t*& c) { PutWideStr(u"12345", c, end); }, s, "String copy error 1");
  std::uint8_t* nearEnd = s + 9;  // three bytes left: not even a count fits
  ExpectBoundsError([&](std::uint8_t*& c) { PutAnsiStr("", c, end); }, nearEnd, "String copy error 1");
  EXPECT_EQ(std::vector<std::uint8_t>(12, 0), buf) << "a failed write must write nothing";
}

TEST(Cursors, CountedStringsWithBadCounts) {
  struct Case {
    std::uint32_t count;
    std::size_t room;  // bytes in the buffer, count included
    bool wide;
  };
  // 4 + 5 = 9 > 8 and 4 + 2 × 2 = 8 > 7 are one byte short. 0x7FFFFFFE doubled is 0xFFFFFFFC, and
  // adding the 4 count bytes wraps that to 0; 0xFFFFFFFC + 4 also wraps to 0. Each of these must
  // still fail.
  const Case cases[] = {
      {5, 8, false},           {2, 7, true},   // one byte short
      {0xFFFFFFFFu, 64, false}, {0xFFFFFFFFu, 64, true},
      {0x80000000u, 64, true},  // twice the count wraps to 0 in 32 bits
      {0x7FFFFFFEu, 64, true},  {0xFFFFFFFCu, 64, false},
      {0, 3, false},            {0, 3, true},  // not even the count
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buf(c.room, 'z');
    // The count is written little-endian, but only as far as the buffer reaches, so the 3-byte
    // cases hold part of a count.
    for (std::size_t i = 0; i < 4 && i < buf.size(); ++i)
      buf[i] = static_cast<std::uint8_t>(c.count >> (8 * i));
    const std::uint8_t* end = buf.data() + buf.size();
    std::string a = "kept";
    std::u16string w = u"kept";
    SCOPED_TRACE(testing::Message() << "count " << c.count << " room " << c.room << " wide " << c.wide);
    if (c.wide)
      ExpectBoundsError([&](std::uint8_t*& cur) { TakeWideStr(cur, w, end); }, buf.data(), "String copy error 2");
    else
      ExpectBoundsError([&](std::uint8_t*& cur) { TakeAnsiStr(cur, a, end); }, buf.data(), "String copy error 2");
    // A failed read must leave both targets with their earlier value.
    EXPECT_EQ(a, "kept");
    EXPECT_EQ(w, u"kept");
  }
}

TEST(HexText, Cases) {
  struct Case {
    std::string text;
    int max;
    bool skip;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"", 0, true, {}},
      {"", 5, true, {}},
      {"AA 55 1", 7, true, {0xAA, 0x55}},  // lone trailing digit dropped
      {"AA551", 5, true, {0xAA, 0x55}},
      {"aF0b", 4, false, {0xAF, 0x0B}},
      {"A", 1, true, {}},
      {"G0AA", 4, true, {}},               // first pair not hexadecimal
      {"AG", 2, true, {}},                 // second digit not hexadecimal
      {"12 34", 5, false, {0x12}},         // blank stops without skipping
      {"  12  34  ", 10, true, {0x12, 0x34}},
      {"1 2", 3, true, {}},                // never inside a pair
      {"112233", 2, true, {0x11, 0x22}},   // maximum reached
      {"112233", 0, true, {}},
      {"112233", -1, true, {}},
      {"12\t34", 5, true, {0x12}},         // only the space is a blank
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> dest(16, 0xCC);
    // The return value is the number of bytes written. max limits it, and a max of 0 or below
    // writes none.
    const int n = HexTextToBytes(c.text, dest.data(), c.max, c.skip);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(dest.begin(), dest.begin() + n), c.expected) << '"' << c.text << '"';
    // dest holds 16 bytes and every case writes fewer, so the byte right after the count must
    // still hold the fill value.
    EXPECT_EQ(dest[static_cast<std::size_t>(n)], 0xCC) << "wrote past the count: " << c.text;
  }
}

}  // namespace
}  // namespace varo
