/*
 * Makes arbitrary bytes printable. It walks the input one UTF-8 sequence at a time through
 * SequenceAt, copies valid sequences that are not controls, writes \r \n \t as two-character
 * escapes and writes other controls and invalid bytes as \xNN. IsVisibleText runs the same walk
 * with the same tests and stops at the first sequence that VisibleText would change.
 */
#include "serial/visible_text.h"

#include <cstdint>
#include <cstdio>

namespace varo::wire {

namespace {

// Length of the valid UTF-8 sequence at `at` (overlong forms, surrogates and
// code points past U+10FFFF refused), or 0.
std::size_t SequenceAt(std::string_view s, std::size_t at, std::uint32_t& codePoint) {
  // Offsets are relative to `at`; callers keep `at` inside the input, and the length check below
  // runs before any continuation byte is read.
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[at + i]); };
  const std::uint8_t lead = b(0);
  std::size_t n = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  // C0 and C1 lead bytes are refused because they can only start overlong two-byte forms, and F5
  // and above would go past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (b(i) & 0x3Fu);
  }
  // The table is indexed by length: E0 80 80 decodes to 0, which is below 0x800, so it is refused
  // as overlong.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < least[n] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return n;
}

bool IsBreak(std::uint32_t codePoint) { return codePoint == '\r' || codePoint == '\n' || codePoint == '\t'; }

bool IsControl(std::uint32_t codePoint, Breaks breaks) {
  if (breaks == Breaks::kKeep && IsBreak(codePoint)) return false;
  // With kEscape, \r \n \t fall under the < 0x20 test. The C1 range is checked on code points, so
  // C2 85 counts as a control.
  return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F);
}

void AppendByte(std::string& out, std::uint8_t byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

}  // namespace

std::string VisibleText(std::string_view bytes, Breaks breaks) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t n = SequenceAt(bytes, at, codePoint);
    // Only the first byte is escaped and the walk resumes at the next byte; a truncated E2 82 at
    // the end becomes "\xE2\x82".
    if (n == 0) {
      AppendByte(out, static_cast<std::uint8_t>(bytes[at]));
      ++at;
      continue;
    }
    if (!IsControl(codePoint, breaks)) {
      out.append(bytes.substr(at, n));
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else {
      // A multi-byte control is escaped byte by byte: C2 85 becomes "\xC2\x85".
      for (std::size_t i = 0; i < n; ++i) AppendByte(out, static_cast<std::uint8_t>(bytes[at + i]));
    }
    at += n;
  }
  return out;
}

bool IsVisibleText(std::string_view bytes, Breaks breaks) {
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t n = SequenceAt(bytes, at, codePoint);
    if (n == 0 || IsControl(codePoint, breaks)) return false;
    at += n;
  }
  return true;
}

}  // namespace varo::wire
