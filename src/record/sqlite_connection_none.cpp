// A build without SQLite (the Windows build until its SQLite is in): every
// record file is refused with the reason, so updates go on and say so.
#include "record/sqlite_connection.h"

namespace varo::record {

SqliteConnection::SqliteConnection(const std::string& path) : path_(path) {
  throw RecordError("production record " + path + ": this build has no SQLite support (SQLite3 was not found when "
                    "it was built); nothing is recorded");
}

SqliteConnection::~SqliteConnection() = default;
int SqliteConnection::SchemaVersion() { return 0; }
void SqliteConnection::Fail(const std::string& what, int) const { throw RecordError(path_ + ": " + what); }
void SqliteConnection::Exec(const std::string& sql, const std::vector<SqlValue>&) { Fail(sql, 0); }
std::vector<SqlRow> SqliteConnection::Query(const std::string& sql, const std::vector<SqlValue>&) { Fail(sql, 0); }

}  // namespace varo::record
