/*
 * Turns hexadecimal command-line text into bytes and checks option values that parsing alone
 * cannot bound.
 */
#include "sim/sim_options.h"

#include <cctype>

namespace varo::sim {

namespace {
// Value of one hex digit of either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == ':' || c == '-' || c == ',') {
      ++i;
      continue;
    }
    // A lone trailing digit or a non-hex pair stops the loop with text left, which returns false:
    // "abc" fails while "0a:1B" gives {0x0A, 0x1B}.
    if (i + 1 >= text.size()) break;
    const int hi = HexDigit(c);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
  }
  if (i < text.size()) {
    out.clear();
    return false;
  }
  return true;
}

// Returns the message of the first failing check, in the order written; an empty string means
// every value passed.
std::string ValidateOptions(const SimOptions& o) {
  if (o.serial > 65535) return "--serial must be 0 to 65535";
  if (o.parity > 4) return "--parity must be 0 to 4";
  if (o.speed == 0 || o.bootSpeed == 0) return "line speeds must be above 0";
  if (o.corrupt < 0.0 || o.corrupt > 1.0) return "--corrupt must be 0 to 1";
  if (o.corruptIn < 0.0 || o.corruptIn > 1.0) return "--corrupt-in must be 0 to 1";
  if (o.refuseReads && *o.refuseReads > 255) return "--refuse-reads must be 0 to 255";
  if (o.timeoutSec < 0 || o.loginEverySec < 0 || o.swapSilenceSec < 0) return "times must not be negative";
  return {};
}

}  // namespace varo::sim
