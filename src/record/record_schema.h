#pragma once
// The record's tables, the same in SQLite and PostgreSQL (times are ISO 8601
// UTC texts, so one query serves both), and the steps from each schema
// version to the next.
#include <string>
#include <vector>

namespace varo::record {

// The version this program writes. A file or server with a higher one is
// refused untouched: an older program must not write into a newer layout.
inline constexpr int kSchemaVersion = 7;

// A record file says it is one: SQLite's application id ("VaRo"). Another
// program's SQLite file is refused untouched.
inline constexpr int kRecordApplicationId = 0x5661526F;

// Statements that take a local file from version i to i + 1 (index i), from 0
// (an empty file) on. Version 1 was the two tables; 2 added the outbox of
// rows not yet on the server and the guards that keep rows from changing;
// 3 the station-mode slot of each row; 4 the operator's override of a
// duplicate number, the server's time of receipt, indexes for the filters,
// the rows the server refused for good and the serial-number collisions the
// server reported; 5 the start of every attempt, written before the device is
// reset, so an attempt whose end never came (the program killed, the power
// gone) still shows, as "interrupted"; 7 a serial event of a unit that kept
// the number it held ("kept"), starts sent to the server through the outbox,
// and an index of the numbers written without their line.
const std::vector<std::vector<std::string>>& SqliteMigrations();

// The server's schema at kSchemaVersion, every statement safe to run again on
// a server of any earlier version (made by its administrator once, `varo
// record init-server`): the tables, append-only guards, the serial-number
// counters and every number written per log, and the role a station connects
// with (kStationRole), which may only add rows and take numbers.
const std::vector<std::string>& ServerSchema();
inline constexpr char kStationRole[] = "varo_station";

// Throws RecordError unless the server's schema is this program's.
class SqlConnection;
void CheckServerSchema(SqlConnection& server);

// Columns in the order the inserts take them.
extern const char kUpdateColumns[];
extern const char kSerialColumns[];
// Columns in the order the reads return them: the inserted ones, then the
// server's time of receipt (and for serial events the collision found).
extern const char kUpdateReadColumns[];
extern const char kStartColumns[];
// FROM clause of the started attempts that never ended, as update rows
// (kUpdateReadColumns) with the outcome "interrupted".
extern const char kStartReadFrom[];
extern const char kSerialReadColumns[];
// FROM clause of a read of serial events (the collisions joined in).
extern const char kSerialReadFrom[];

}  // namespace varo::record
