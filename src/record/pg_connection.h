#pragma once
// A PostgreSQL server as the record's connection (libpq). Every statement and
// every connection attempt waits at most the address's bound, on a unix socket
// as on TCP (keep-alives and a TCP user time-out besides), so a server that
// hangs or a network that drops costs seconds. The schema is the server
// administrator's (`varo record init-server`); a station only checks its
// version.
#include <string>

#include "record/server_address.h"
#include "record/sql_connection.h"

struct pg_conn;

namespace varo::record {

class PgConnection : public SqlConnection {
 public:
  // Connects and, for a station, checks the schema version; throws
  // RecordError naming the server (its address without a password) and the
  // cause. The administrator's connection (init-server) checks nothing.
  enum class Purpose { kStation, kAdministration };
  explicit PgConnection(const ServerAddress& address, Purpose purpose = Purpose::kStation);
  ~PgConnection() override;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  void Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params = {}) override;
  void Each(const std::string& sql, const std::vector<SqlValue>& params,
            const std::function<void(const SqlRow&)>& row) override;
  std::string Where() const override { return "server " + shown_; }
  bool Usable() const override;

 private:
  void Run(const std::string& sql, const std::vector<SqlValue>& params, bool singleRows,
           const std::function<void(const SqlRow&)>& row);
  [[noreturn]] void Abandon(const std::string& why);

  std::string shown_;
  std::chrono::milliseconds wait_;
  long long statement_ms_ = 0;  // the server's own statement time-out (0: none, the administrator's)
  pg_conn* conn_ = nullptr;
};

// The connection string handed to libpq: the address with the station's
// bounds (connection time-out, keep-alives, TCP user time-out) and its name.
std::string StationConnectionString(const ServerAddress& address);

}  // namespace varo::record
