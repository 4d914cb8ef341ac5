#pragma once
// Times of the record: UTC, ISO 8601 with milliseconds and a Z, so the text
// sorts as the time does and one index serves every range.
#include <chrono>
#include <optional>
#include <string>

namespace varo::record {

using TimePoint = std::chrono::system_clock::time_point;

std::string IsoUtc(TimePoint t);
inline std::string NowIsoUtc() { return IsoUtc(std::chrono::system_clock::now()); }

// A filter bound typed by a person: "2026-12-15", "2026-12-15T10:00",
// "2026-12-15 10:00:30" (UTC), or a full stored time. `endOfRange` makes a date
// alone mean its last moment. Nothing on text that is no such time.
std::optional<std::string> FilterBound(const std::string& text, bool endOfRange);

}  // namespace varo::record
