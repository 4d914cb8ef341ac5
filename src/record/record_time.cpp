// UTC ISO 8601 texts of the record and the bounds a person types.
#include "record/record_time.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace varo::record {

// Milliseconds since the epoch are split into whole seconds, formatted through gmtime, and a
// three-digit remainder: 1500 ms gives "1970-01-01T00:00:01.500Z".
std::string IsoUtc(TimePoint t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::optional<std::string> FilterBound(const std::string& text, bool endOfRange) {
  // The date is required. The time, its seconds and a one- to three-digit fraction are each
  // optional, nested in that order, and the trailing Z is optional.
  static const std::regex kForm(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?Z?$)");
  std::smatch m;
  if (!std::regex_match(text, m, kForm)) return std::nullopt;
  const int month = std::stoi(m[2]), day = std::stoi(m[3]);
  // Only these ranges are checked here: month 1 to 12 and day 1 to 31.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const bool hasTime = m[4].matched;
  const int hh = hasTime ? std::stoi(m[4]) : (endOfRange ? 23 : 0);
  const int mi = hasTime ? std::stoi(m[5]) : (endOfRange ? 59 : 0);
  // A bound with a time but no seconds still widens. With endOfRange, "2026-12-15T10:00" becomes
  // 10:00:59.999, and without it, 10:00:00.000.
  const int ss = m[6].matched ? std::stoi(m[6]) : (endOfRange ? 59 : 0);
  int msec = endOfRange ? 999 : 0;
  if (m[7].matched) {
    std::string frac = m[7].str();
    // Digits are padded on the right, so ".5" means 500 ms and ".05" means 50 ms.
    frac.resize(3, '0');
    msec = std::stoi(frac);
  }
  // A seconds value of 60 is let through as a leap second.
  if (hh > 23 || mi > 59 || ss > 60) return std::nullopt;
  char buf[128];
  // Year, month and day are copied as typed, two or four digits each, so the result has the same
  // fixed width as IsoUtc's text.
  std::snprintf(buf, sizeof buf, "%s-%s-%sT%02d:%02d:%02d.%03dZ", m[1].str().c_str(), m[2].str().c_str(),
                m[3].str().c_str(), hh, mi, ss, msec);
  return std::string(buf);
}

}  // namespace varo::record
