// The tagged register value: its conversions to numbers, bytes and text.
#include "device/register_value.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace varo::device {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips every byte up to and including space, so tabs and line ends go too.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Rounds half away from zero (2.5 gives 3, -2.5 gives -3); NaN, infinities and results outside
// int64 give no value.
std::optional<std::int64_t> RealToInt64(double d) {
  if (!std::isfinite(d)) return std::nullopt;
  const double r = std::round(d);
  // 2^63 is exactly representable; everything below it fits.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// Tries an exact integer first. Text that is not a plain integer, such as "12.6" or "1e3", goes
// through ReadDecimalNumber and is rounded, giving 13 and 1000.
std::optional<std::int64_t> TextToInt64(std::string_view text) {
  const std::string_view s = TrimBlanks(text);
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  // Parses into uint64 after the sign is removed; "-9223372036854775808" still fits, because a
  // negative magnitude may be one above int64's maximum.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
    if (!negative && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(magnitude);
    if (negative && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return static_cast<std::int64_t>(0 - magnitude);
    // A plain integer that parsed but exceeds int64 fails here, without the decimal fallback.
    return std::nullopt;
  }
  double d = 0;
  if (ReadDecimalNumber(s, d) != 0) return std::nullopt;
  return RealToInt64(d);
}

}  // namespace

// Returns 0 and sets value on success; otherwise returns the 1-based position of the first bad
// character and leaves value unchanged. Only spaces may lead and nothing may trail: "12x" returns
// 3, "" returns 1.
std::size_t ReadDecimalNumber(std::string_view s, double& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  const std::size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Needs at least one digit before or after the point, so "." alone fails here while ".5" and
  // "5." go on.
  if (digits == 0) return i + 1;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return i + 1;
  }
  if (i != s.size()) return i + 1;

  // from_chars takes no leading '+' and is locale-independent.
  std::string_view number = s.substr(start);
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  double d = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  // A value that from_chars reports as out of range becomes infinity, with the sign applied
  // afterwards.
  if (ec == std::errc::result_out_of_range) {
    d = std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    // A rejection by from_chars is reported at the number's first character.
    return start + 1;
  }
  value = negative ? -d : d;
  return 0;
}

std::optional<std::int64_t> TRegisterValue::AsInt64() const {
  return std::visit(
      [](const auto& v) -> std::optional<std::int64_t> {
        using T = std::decay_t<decltype(v)>;
        // Bytes never convert to a number; strings go through TextToInt64 and doubles are rounded.
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TBytes>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? 1 : 0;
        } else if constexpr (std::is_same_v<T, double>) {
          return RealToInt64(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return TextToInt64(v);
        } else {
          return static_cast<std::int64_t>(v);
        }
      },
      v_);
}

// Narrows AsInt64 and refuses anything outside int32: "3000000000" gives no value.
std::optional<std::int32_t> TRegisterValue::AsInt32() const {
  const auto i = AsInt64();
  if (!i || *i < std::numeric_limits<std::int32_t>::min() || *i > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*i);
}

std::optional<double> TRegisterValue::AsDouble() const {
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, TBytes>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? 1.0 : 0.0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          double d = 0;
          // Text is trimmed first, so blanks of any kind around the number are accepted here,
          // though ReadDecimalNumber alone allows only leading spaces.
          if (ReadDecimalNumber(TrimBlanks(v), d) != 0) return std::nullopt;
          return d;
        } else {
          return static_cast<double>(v);
        }
      },
      v_);
}

std::optional<TBytes> TRegisterValue::AsBytes() const {
  // Only text and bytes convert: text yields its bytes unchanged, and numbers and empty values
  // give no value.
  if (const auto* s = std::get_if<std::string>(&v_)) return TBytes(s->begin(), s->end());
  if (const auto* b = std::get_if<TBytes>(&v_)) return *b;
  return std::nullopt;
}

std::string TRegisterValue::AsText() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, TBytes>) {
          return std::string(v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, double>) {
          char buf[64];
          // to_chars with no format gives the shortest text that reads back to the same double; a
          // failure gives an empty string.
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
          return ec == std::errc() ? std::string(buf, end) : std::string();
        } else {
          // Any other alternative is cast to int64 and printed in decimal.
          return std::to_string(static_cast<std::int64_t>(v));
        }
      },
      v_);
}

}  // namespace varo::device
