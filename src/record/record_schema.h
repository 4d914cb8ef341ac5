#pragma once
// The record's tables, the same in SQLite and PostgreSQL (times are ISO 8601
// UTC texts, so one query serves both), and the steps from each schema
// version to the next.
#include <string>
#include <vector>

namespace varo::record {

// The version this program writes. A file or server with a higher one is
// refused untouched: an older program must not write into a newer layout.
inline constexpr int kSchemaVersion = 3;

// Statements that take a local file from version i to i + 1 (index i), from 0
// (an empty file) on. Version 1 was the two tables; 2 added the outbox of
// rows not yet on the server and the guards that keep rows from changing;
// 3 the station-mode slot of each row.
const std::vector<std::vector<std::string>>& SqliteMigrations();

// The server's schema at kSchemaVersion, every statement safe to run again;
// it also holds the serial-number counters of the shared logs.
const std::vector<std::string>& ServerSchema();

// Columns in the order the queries return them.
extern const char kUpdateColumns[];
extern const char kSerialColumns[];

}  // namespace varo::record
