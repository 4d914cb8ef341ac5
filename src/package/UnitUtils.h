#pragma once
// File errors, bounded cursor writes and reads inside a memory buffer, and
// hexadecimal text. Every failure is an EFileFormatError; a failed call leaves
// the cursor where it was.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace varo {

// An input/output failure with a numeric code.
class EInOutError : public std::runtime_error {
 public:
  EInOutError(const std::string& msg, std::uint32_t aError)
      : std::runtime_error(msg), ErrorCode(aError) {}
  std::uint32_t ErrorCode;
};

class EFileError : public EInOutError {
 public:
  EFileError(const std::string& Msg, std::uint32_t aError) : EInOutError(Msg, aError) {}
};

class EFileFormatError : public EFileError {
 public:
  using EFileError::EFileError;
};

inline constexpr std::uint32_t kErrConfigFormat = 0xF0000001u;  // wrong tag or length
inline constexpr std::uint32_t kErrCorrupted = 0xF0000002u;     // checksum mismatch
inline constexpr std::uint32_t kErrBounds = 0xF0000003u;        // crossing the buffer's end

// Cursor helpers: `cursor` advances past what was written or read; `end` is one
// past the buffer's last byte.
void PutBytes(const void* source, std::uint8_t*& cursor, std::size_t n, const std::uint8_t* end);
void TakeBytes(std::uint8_t*& cursor, void* destination, std::size_t n, const std::uint8_t* end);
void PutAnsiStr(const std::string& s, std::uint8_t*& cursor, const std::uint8_t* end);
void PutWideStr(const std::u16string& s, std::uint8_t*& cursor, const std::uint8_t* end);
void TakeAnsiStr(std::uint8_t*& cursor, std::string& s, const std::uint8_t* end);
void TakeWideStr(std::uint8_t*& cursor, std::u16string& s, const std::uint8_t* end);

// Pairs of hexadecimal digits to bytes, at most maxCount of them; stops at the
// first pair that is not hexadecimal. With skipBlanks, spaces between pairs are
// passed over. Returns the number of bytes stored.
int HexTextToBytes(const std::string& text, std::uint8_t* destination, int maxCount,
                   bool skipBlanks);

}  // namespace varo
