#pragma once
// An SQLite file as the record's connection: WAL, a busy wait so stations on
// one file take turns, the schema brought up to date on open.
#include <memory>
#include <string>

#include "record/sql_connection.h"

struct sqlite3;

namespace varo::record {

class SqliteConnection : public SqlConnection {
 public:
  // Opens (creating the file and its folder when missing) and migrates.
  // Throws RecordError naming the file and the cause; a file that is no
  // SQLite database or has a newer schema is left untouched.
  explicit SqliteConnection(const std::string& path);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  std::string Where() const override { return path_; }

  int SchemaVersion();

 private:
  [[noreturn]] void Fail(const std::string& what, int code) const;
  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace varo::record
