// Number reading and shaping for the numeric edit.
#include "gui/controls/number_text.h"

#include <charconv>
#include <cmath>

namespace varo::gui {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSign(char c) { return c == '+' || c == '-'; }
bool IsExponentMark(char c) { return c == 'e' || c == 'E'; }

// Only spaces count as blanks; a tab is a bad character for both readers.
std::size_t SkipBlanks(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

}  // namespace

IntReading ReadInt(const std::string& text) {
  std::size_t i = SkipBlanks(text);
  bool negative = false;
  // One sign at most; a second one is not a digit and fails below.
  if (i < text.size() && IsSign(text[i])) negative = text[i++] == '-';
  const std::size_t digits_start = i;
  // Accumulate negatively so that the lowest value fits.
  std::int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const int digit = text[i] - '0';
    // Stops before value * 10 - digit would pass INT64_MIN, reporting the 1-based position of the
    // digit that overflowed.
    if (value < (INT64_MIN + digit) / 10) return {0, static_cast<int>(i) + 1};
    value = value * 10 - digit;
  }
  // No digits, or something after them: the error is at that character, one past the end when the
  // text ran out, e.g. "" gives 1, "-" gives 2, " 12a" gives 4.
  if (i == digits_start || i != text.size()) return {0, static_cast<int>(i) + 1};
  if (!negative) {
    // Only "-9223372036854775808" may keep INT64_MIN; without the minus it fails at its last
    // digit.
    if (value == INT64_MIN) return {0, static_cast<int>(i)};
    value = -value;
  }
  return {value, 0};
}

FloatReading ReadFloat(const std::string& text) {
  std::size_t i = SkipBlanks(text);
  const std::size_t number_start = i;
  if (i < text.size() && IsSign(text[i])) ++i;
  std::size_t mantissa_digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++mantissa_digits;
  }
  // No mantissa digit, e.g. "." or "-e5", fails at the first character after what was read (2 for
  // "-e5").
  if (mantissa_digits == 0) return {0, static_cast<int>(i) + 1};
  if (i < text.size() && IsExponentMark(text[i])) {
    ++i;
    if (i < text.size() && IsSign(text[i])) ++i;
    const std::size_t exponent_start = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
    }
    // An exponent mark needs digits: "1e" and "1e+" fail one past the end.
    if (i == exponent_start) return {0, static_cast<int>(i) + 1};
  }
  if (i != text.size()) return {0, static_cast<int>(i) + 1};

  // from_chars takes no '+' and always reads '.' whatever the C locale says.
  std::size_t start = number_start;
  // number_start is in range here, since at least one mantissa digit follows it.
  if (text[start] == '+') ++start;
  long double value = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  // A value outside long double's range fails, reported at the number's first character rather
  // than where it went wrong.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return {0, static_cast<int>(number_start) + 1};
  return {value, 0};
}

std::string ShapeNumberText(const std::string& text, bool float_mode) {
  std::string kept;
  // In integer mode only signs and digits survive this pass, so the phases below never leave phase
  // 2.
  for (char c : text) {
    if (IsSign(c) || IsDigit(c)) {
      kept += c;
    } else if (float_mode && (c == ',' || c == '.')) {
      kept += '.';
    } else if (float_mode && IsExponentMark(c)) {
      kept += c;
    }
  }

  std::string shaped;
  int phase = 1;
  std::size_t i = 0;
  while (i < kept.size()) {
    const char c = kept[i];
    switch (phase) {
      case 1:  // start
        // Anything before the first sign or digit is dropped: ".5" becomes "5".
        if (IsSign(c) || IsDigit(c)) {
          shaped += c;
          phase = 2;
        }
        ++i;
        break;
      case 2:  // integer part
        if (IsDigit(c)) {
          shaped += c;
          ++i;
        } else if (c == '.' || IsExponentMark(c)) {
          phase = 3;
        } else {
          // Later signs in the integer part are dropped: "-+5" becomes "-5", "12-3" becomes "123".
          ++i;
        }
        break;
      case 3:  // point
        if (c == '.') {
          shaped += c;
          phase = 4;
          ++i;
        } else if (IsDigit(c) || IsExponentMark(c)) {
          phase = 4;
        } else {
          ++i;
        }
        break;
      case 4:  // fraction
        if (IsDigit(c)) {
          shaped += c;
          ++i;
        } else if (IsExponentMark(c)) {
          phase = 5;
        } else {
          // A second point or a sign before any exponent is dropped: "1.2.3" becomes "1.23".
          ++i;
        }
        break;
      case 5:  // exponent mark
        if (IsExponentMark(c)) {
          shaped += c;
          phase = 6;
          ++i;
        } else if (IsSign(c) || IsDigit(c)) {
          phase = 6;
        } else {
          ++i;
        }
        break;
      case 6:  // exponent sign
        if (IsSign(c)) {
          shaped += c;
          phase = 7;
          ++i;
        } else if (IsDigit(c)) {
          phase = 7;
        } else {
          ++i;
        }
        break;
      default:  // exponent digits
        // Only digits follow the exponent sign, so a second mark or sign is dropped: "1e+-2"
        // becomes "1e+2".
        if (IsDigit(c)) shaped += c;
        ++i;
        break;
    }
  }
  return shaped;
}

bool TruncToInt64(long double value, std::int64_t& out) {
  if (!std::isfinite(value)) return false;
  // Truncation toward zero, so 3.9 gives 3 and -3.9 gives -3; NaN and infinities fail first.
  const long double t = std::trunc(value);
  // 2^63 is exact in long double; the range is [-2^63, 2^63).
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) return false;
  out = static_cast<std::int64_t>(t);
  return true;
}

}  // namespace varo::gui
