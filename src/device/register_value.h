#pragma once
// The value of one register: empty, an integer of 8, 16 or 32 bits, a real,
// a Boolean, an 8-bit text or a byte array, with the conversions the
// terminal needs to encode writes and to show values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varo::device {

using TBytes = std::vector<std::uint8_t>;

class TRegisterValue {
 public:
  // The kinds, in the order of the variant.
  using Storage = std::variant<std::monostate, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                               std::int32_t, std::uint32_t, double, bool, std::string, TBytes>;

  TRegisterValue() = default;
  explicit TRegisterValue(std::int8_t v) : v_(v) {}
  explicit TRegisterValue(std::uint8_t v) : v_(v) {}
  explicit TRegisterValue(std::int16_t v) : v_(v) {}
  explicit TRegisterValue(std::uint16_t v) : v_(v) {}
  explicit TRegisterValue(std::int32_t v) : v_(v) {}
  explicit TRegisterValue(std::uint32_t v) : v_(v) {}
  explicit TRegisterValue(double v) : v_(v) {}
  explicit TRegisterValue(bool v) : v_(v) {}
  // 8-bit text (raw bytes in the device's code page).
  explicit TRegisterValue(std::string v) : v_(std::move(v)) {}
  explicit TRegisterValue(const char* v) : v_(std::string(v)) {}
  explicit TRegisterValue(TBytes v) : v_(std::move(v)) {}

  const Storage& Value() const { return v_; }
  bool IsEmpty() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  bool IsBytes() const { return std::holds_alternative<TBytes>(v_); }
  bool IsBoolean() const { return std::holds_alternative<bool>(v_); }
  template <class T>
  bool Holds() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T& Get() const {
    return std::get<T>(v_);
  }

  // Integer form: integers as they are, Booleans 1/0, reals rounded to the
  // nearest (halves away from zero), texts read as decimal numbers.
  // Nothing for an empty value, a byte array, or what does not fit.
  std::optional<std::int64_t> AsInt64() const;
  // The same, limited to the signed 32-bit range.
  std::optional<std::int32_t> AsInt32() const;
  std::optional<double> AsDouble() const;
  // Texts give their bytes, byte arrays themselves; other kinds nothing.
  std::optional<TBytes> AsBytes() const;
  // 8-bit text form: empty for an empty value; numbers in decimal with "."
  // (whatever the locale), Booleans "True"/"False", byte arrays raw.
  std::string AsText() const;

  bool operator==(const TRegisterValue&) const = default;

 private:
  Storage v_;
};

// Reads s as a decimal number: optional leading blanks, optional sign, digits
// with an optional "." fraction and an optional exponent, and nothing after.
// Returns 0 and sets value on success; otherwise the 1-based position of the
// character where reading failed (length + 1 when s ended too early).
// "." is the separator whatever the locale.
std::size_t ReadDecimalNumber(std::string_view s, double& value);

}  // namespace varo::device
