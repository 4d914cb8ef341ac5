/*
 * Implements bounded reads and writes through a cursor into a byte buffer, plus hex-text decoding.
 * Each helper checks the room between cursor and end before touching memory and throws
 * EFileFormatError with kErrBounds when it would cross the end. Integers and string counts are
 * 4-byte little-endian, and wide strings store each UTF-16 unit low byte first.
 */
#include "package/UnitUtils.h"

#include <cstring>

namespace varo {

namespace {

// Bytes between cursor and end; a cursor past the end counts as none left.
std::size_t Room(const std::uint8_t* cursor, const std::uint8_t* end) {
  return cursor < end ? static_cast<std::size_t>(end - cursor) : 0;
}

[[noreturn]] void Fail(const char* msg) { throw EFileFormatError(msg, kErrBounds); }

void PutU32(std::uint32_t v, std::uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void PutBytes(const void* source, std::uint8_t*& cursor, std::size_t n, const std::uint8_t* end) {
  if (n > Room(cursor, end)) Fail("Data copy error 1");
  if (n != 0) std::memcpy(cursor, source, n);
  cursor += n;
}

void TakeBytes(std::uint8_t*& cursor, void* destination, std::size_t n, const std::uint8_t* end) {
  if (n > Room(cursor, end)) Fail("Data copy error 2");
  if (n != 0) std::memcpy(destination, cursor, n);
  cursor += n;
}

void PutAnsiStr(const std::string& s, std::uint8_t*& cursor, const std::uint8_t* end) {
  const std::size_t room = Room(cursor, end);
  // Testing room < 4 first keeps room - 4 from wrapping, and the last test keeps the count within
  // its 32-bit field.
  if (room < 4 || s.size() > room - 4 || s.size() > 0xFFFFFFFFu) Fail("String copy error 1");
  PutU32(static_cast<std::uint32_t>(s.size()), cursor);
  if (!s.empty()) std::memcpy(cursor + 4, s.data(), s.size());
  cursor += 4 + s.size();
}

void PutWideStr(const std::u16string& s, std::uint8_t*& cursor, const std::uint8_t* end) {
  const std::size_t room = Room(cursor, end);
  // The count is in char16_t units at two bytes each, so room 9 holds a header and 2 units.
  if (room < 4 || s.size() > (room - 4) / 2 || s.size() > 0xFFFFFFFFu) Fail("String copy error 1");
  PutU32(static_cast<std::uint32_t>(s.size()), cursor);
  std::uint8_t* p = cursor + 4;
  for (char16_t c : s) {
    *p++ = static_cast<std::uint8_t>(c & 0xFF);
    *p++ = static_cast<std::uint8_t>(c >> 8);
  }
  cursor = p;
}

void TakeAnsiStr(std::uint8_t*& cursor, std::string& s, const std::uint8_t* end) {
  const std::size_t room = Room(cursor, end);
  if (room < 4) Fail("String copy error 2");
  const std::uint64_t count = GetU32(cursor);
  if (count > room - 4) Fail("String copy error 2");
  s.assign(reinterpret_cast<const char*>(cursor + 4), static_cast<std::size_t>(count));
  cursor += 4 + count;
}

void TakeWideStr(std::uint8_t*& cursor, std::u16string& s, const std::uint8_t* end) {
  const std::size_t room = Room(cursor, end);
  if (room < 4) Fail("String copy error 2");
  // Holding the count in 64 bits keeps count * 2 from wrapping for any 32-bit count.
  const std::uint64_t count = GetU32(cursor);
  if (count * 2 > room - 4) Fail("String copy error 2");
  std::u16string out(static_cast<std::size_t>(count), u'\0');
  const std::uint8_t* p = cursor + 4;
  for (auto& c : out) {
    c = static_cast<char16_t>(p[0] | p[1] << 8);
    p += 2;
  }
  s = std::move(out);
  cursor += 4 + count * 2;
}

int HexTextToBytes(const std::string& text, std::uint8_t* destination, int maxCount,
                   bool skipBlanks) {
  int count = 0;
  // A non-positive maxCount returns 0 without touching destination.
  if (maxCount <= 0) return 0;
  std::size_t p = 0;
  const std::size_t n = text.size();
  while (count < maxCount) {
    if (skipBlanks)
      while (p < n && text[p] == ' ') ++p;
    // p never exceeds n here, so the subtraction cannot wrap. A lone trailing digit is dropped, so
    // "0A1" gives 1 byte, and without skipBlanks "0A 1B" also gives 1.
    if (n - p < 2) break;
    const int high = HexValue(text[p]);
    if (high < 0) break;
    ++p;
    const int low = HexValue(text[p]);
    if (low < 0) break;
    ++p;
    destination[count++] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return count;
}

}  // namespace varo
