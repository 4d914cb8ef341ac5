#pragma once
// A PostgreSQL server as the record's connection (libpq). The schema is made
// on first contact, under an advisory lock so stations starting together do
// not trip over each other.
#include <string>

#include "record/server_address.h"
#include "record/sql_connection.h"

struct pg_conn;

namespace varo::record {

class PgConnection : public SqlConnection {
 public:
  // Connects and checks the schema; throws RecordError naming the server (its
  // address without a password) and libpq's cause.
  explicit PgConnection(const ServerAddress& address);
  ~PgConnection() override;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  void Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  std::string Where() const override { return "server " + shown_; }
  bool Usable() const override;

 private:
  std::string shown_;
  pg_conn* conn_ = nullptr;
};

}  // namespace varo::record
