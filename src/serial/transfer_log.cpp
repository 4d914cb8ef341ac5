// Formatting of transfer log lines.
#include "serial/transfer_log.h"

#include <cstdio>
#include <ctime>

#include "serial/hex_text.h"

namespace varo::serial {

// Whole seconds come from to_time_t and the milliseconds from the epoch count modulo 1000; the
// hour is not padded, so 09:05:01.250 UTC gives "9:05:01.250".
std::string TransferLogTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string TransferLogDataHead(const char* direction, const std::string& time, std::size_t size, std::uint8_t sum) {
  char head[96];
  // The size is padded to at least four hex digits and the sum is not padded: size 6 with sum 0
  // gives "$0006 Sum $0".
  std::snprintf(head, sizeof head, "  %s %s Size: $%.4zX Sum $%X", direction, time.c_str(), size,
                static_cast<unsigned>(sum));
  return head;
}

std::string TransferLogTextHead(const char* direction, const std::string& time, std::size_t size) {
  char head[96];
  // The trailing blank separates the head from the text that follows it.
  std::snprintf(head, sizeof head, "  %s %s Size: $%.4zX ", direction, time.c_str(), size);
  return head;
}

std::string TransferLogHex(const std::uint8_t* data, std::size_t size) {
  // Every byte is followed by a space in the log.
  std::string bytes = wire::BytesToHex({data, size});
  // Empty input stays empty rather than becoming a lone space.
  if (size != 0) bytes.push_back(' ');
  return bytes;
}

}  // namespace varo::serial
