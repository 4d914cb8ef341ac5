#pragma once
// Strict conversions of an edit's text to numbers, with the 1-based position
// of the first character that stopped them, and the shaping of a bad text
// into something that converts.
#include <cstdint>
#include <string>

namespace varo::gui {

struct IntReading {
  std::int64_t value = 0;
  int error_pos = 0;  // 0: converted
};

struct FloatReading {
  long double value = 0;
  int error_pos = 0;
};

// Leading blanks, an optional sign, digits; nothing after them.
IntReading ReadInt(const std::string& text);
// Leading blanks, an optional sign, digits with an optional decimal point, an
// optional exponent; nothing after them. The decimal point is '.'.
FloatReading ReadFloat(const std::string& text);

// Keeps the characters a number may have (in float mode also ",", ".", "E",
// "e", with "," made "."), then drops what is out of place, left to right.
std::string ShapeNumberText(const std::string& text, bool float_mode);

// Truncation toward zero that fails (false) instead of overflowing.
bool TruncToInt64(long double value, std::int64_t& out);

}  // namespace varo::gui
