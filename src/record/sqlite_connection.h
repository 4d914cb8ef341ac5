#pragma once
// An SQLite file as the record's connection: WAL, a sync per commit, a busy
// wait so stations on one file take turns, the schema brought up to date when
// it is opened for writing. The file is marked as a record (application id);
// another program's file is refused before anything is written.
#include <chrono>
#include <memory>
#include <string>

#include "record/sql_connection.h"

struct sqlite3;

namespace varo::record {

class SqliteConnection : public SqlConnection {
 public:
  enum class Access {
    kWrite,  // creates the file and its folder when missing, migrates
    kRead,   // creates, migrates and changes nothing; a missing file is an error
  };
  // Throws RecordError naming the file and the cause; a file that is no
  // SQLite database, another program's, or has a newer schema is left
  // untouched, and so is every file opened for reading.
  explicit SqliteConnection(const std::string& path, Access access = Access::kWrite);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  void Each(const std::string& sql, const std::vector<SqlValue>& params,
            const std::function<void(const SqlRow&)>& row) override;
  std::string Where() const override { return path_; }

  int SchemaVersion();

  // Stations sharing one file wait this long for each other's writes.
  static constexpr std::chrono::milliseconds kFullBusyWait{10000};
  // How long later statements wait for a lock another connection holds.
  void SetBusyWait(std::chrono::milliseconds wait) { busy_wait_ = wait; }
  // Statements that waited the whole kFullBusyWait and still found the file locked.
  int FullWaitsInVain() const { return full_waits_in_vain_; }

 private:
  static int OnBusy(void* self, int tries);
  [[noreturn]] void Fail(const std::string& what, int code) const;
  void CheckOwnFile(int version, bool& mark);
  std::string path_;
  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busy_wait_ = kFullBusyWait;
  std::chrono::steady_clock::time_point busy_since_;
  int full_waits_in_vain_ = 0;
};

}  // namespace varo::record
